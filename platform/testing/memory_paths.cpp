// Keys of names in the in-memory file layers.
#include "platform/testing/memory_paths.h"

#include "platform/dos_path.h"

namespace platform {

std::string memory_key(const std::string& dos_path) {
    std::string k = dos_to_host_syntax(dos_path);
    // "./NAME" and "NAME" are the same file.
    while (k.size() >= 2 && k[0] == '.' && k[1] == '/') k.erase(0, 2);
    while (k.size() > 1 && k.back() == '/') k.pop_back();
    if (k == ".") k.clear();
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return k;
}

std::string memory_parent(const std::string& key) {
    const std::size_t slash = key.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return key.size() > 1 ? "/" : "";
    return key.substr(0, slash);
}

std::string memory_name(const std::string& dos_path) {
    std::string p = dos_to_host_syntax(dos_path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool memory_inside(const std::string& key, const std::string& folder_key) {
    if (folder_key.empty()) return !key.empty() && key[0] != '/';
    if (folder_key == "/") return key.size() > 1 && key[0] == '/';
    return key.size() > folder_key.size() + 1 && key.compare(0, folder_key.size(), folder_key) == 0 &&
           key[folder_key.size()] == '/';
}

}  // namespace platform
