// A kvedit request checked against the dictionary before the database is
// opened: its record types, key values and --set assignments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "tools/kvedit/edit.h"
#include "tools/records/key_choice.h"

namespace tools {

// A field to set and its new value.
struct Assignment {
    FieldPlace field;
    std::vector<std::uint8_t> value;
};

// The request checked against the dictionary.
struct Checked {
    int type = -1;
    KeyChoice choice;
    std::vector<Assignment> assignments;
    int owner = -1;        // connect, disconnect: the owner type
    KeyChoice owner_choice;  // connect
    bool by_key = false;     // `choice` holds a key value
    int by_owner = -1;       // --owner: the owner type
    KeyChoice by_owner_choice;
};

// A refusal or an input error: exit code 1, nothing changed.
struct Outcome {
    int code = kExitOk;
    std::vector<std::string>& diagnostics;
    bool fail(int c, const std::string& why) {
        code = c;
        diagnostics.push_back(why);
        return false;
    }
};

// The owner types of the sets of which t is the member type, in its
// member-of order; the member types of the sets t owns, in its owner-of order.
std::vector<int> owner_types_of(const format::Catalog& c, int t);
std::vector<int> member_types_of(const format::Catalog& c, int t);

// Checks the request and writes the record type names into it as the
// dictionary has them.
bool check_request(const format::Catalog& c, EditRequest& q, Checked& k, Outcome& o);

}  // namespace tools
