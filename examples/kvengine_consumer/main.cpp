// count_users DIR: opens the Kestrava database in DIR through the record
// manager and prints how many A_USERS records it holds.
#include <cstdio>
#include <string>

#include "engine/db.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: count_users DIR\n");
        return 4;
    }
    const std::string directory = std::string(argv[1]) + "/";
    if (db_open(directory.c_str(), "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) {
        std::fprintf(stderr, "count_users: cannot open the database in %s\n", argv[1]);
        return 8;
    }
    char record[512];
    int users = 0;
    for (int rc = db_read_first("A_USERS", "Name", record); rc == RC_OK; rc = db_read_next("A_USERS", "Name", record))
        ++users;
    db_close();
    std::printf("%d users\n", users);
    return 0;
}
