// The temporary folder on a POSIX host: TMPDIR (or TMP, TEMP, TEMPDIR) when
// set, else /tmp.
#include "platform/temp_folder.h"

#include <sys/stat.h>

#include <cstdlib>

namespace platform {

std::string temporary_folder() {
    std::string folder = "/tmp";
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            folder = value;
            break;
        }
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat st {};
    return (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? folder : std::string();
}

}  // namespace platform
