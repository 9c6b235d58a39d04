// DOS path syntax and DOS name comparison, the same on every host.
#include "platform/dos_path.h"

#include <cctype>

namespace platform {

std::string dos_to_host_syntax(const std::string& dos_path) {
    std::string p = dos_path;
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) p.erase(0, 2);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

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
