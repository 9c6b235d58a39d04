// DOS path syntax, drive letters mapped to host folders, and
// case-insensitive name resolution on the host.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace platform {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string drive_folder(char letter) {
    if (!is_ascii_letter(letter)) return {};
    const std::string name = std::string("KV_DRIVE_") + upper(letter);
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

std::string dos_to_host_syntax(const std::string& dos_path, std::string (*folder_of_drive)(char letter)) {
    std::string p = dos_path;
    std::string folder;
    if (p.size() >= 2 && p[1] == ':' && is_ascii_letter(p[0])) {
        folder = folder_of_drive(upper(p[0]));
        p.erase(0, 2);
    }
    for (char& c : p)
        if (c == '\\') c = '/';
    if (folder.empty()) return p;

    // The drive's folder, then the rest of the path below it, with one `/`
    // between them.
    std::size_t rest = p.find_first_not_of('/');
    if (rest == std::string::npos) return folder;
    std::size_t end = folder.find_last_not_of('/');
    folder.erase(end == std::string::npos ? 0 : end + 1);
    return folder + "/" + p.substr(rest);
}

std::string dos_to_host_syntax(const std::string& dos_path) { return dos_to_host_syntax(dos_path, drive_folder); }

bool dos_names_equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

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
