// Resolving a DOS path on a POSIX host, whose names keep their letter case:
// each part that does not exist as written is looked up without regard to
// case in its folder.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

namespace platform {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` without regard to case.
std::string match_in_folder(const std::string& folder, const std::string& name) {
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (dos_names_equal(entry, name)) {
            found = entry;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

std::string resolve_host_path(const std::string& dos_path) {
    const std::string p = dos_to_host_syntax(dos_path);
    if (p.empty() || exists(p)) return p;

    // Split into parts; keep a leading `/` as the root.
    std::vector<std::string> parts;
    std::string cur;
    for (char c : p) {
        if (c == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);

    std::string out;  // the resolved prefix, without a trailing separator
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string next;
        if (i == 0) {
            next = part;  // "" for an absolute path, else the first part
        } else {
            next = out + "/" + part;
        }
        if (!part.empty() && part != "." && part != ".." && !exists(next)) {
            std::string folder = (i == 0) ? std::string(".") : (out.empty() ? std::string("/") : out);
            std::string m = match_in_folder(folder, part);
            if (!m.empty()) next = (i == 0) ? m : out + "/" + m;
        }
        out = next;
    }
    return out;
}

}  // namespace platform
