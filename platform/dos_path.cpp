// DOS path syntax, drive letters mapped to host folders, and DOS name
// comparison, the same on every host.
#include "platform/dos_path.h"

#include <cstdlib>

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

}  // namespace platform
