// The kind of a name on Windows. The DOS device names (CON, NUL, COM1, ...,
// with any extension and in any folder) are devices; everything else is
// told by its attributes, without opening it.
#include <windows.h>

#include <cctype>

#include "platform/dos_path.h"
#include "platform/file_kind.h"
#include "platform/path_parts.h"
#include "platform/windows/wide_text.h"

namespace platform {

namespace {

bool is_device_name(std::string name) {
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.pop_back();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" || name == "CONOUT$")
        return true;
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
           name[3] >= '0' && name[3] <= '9';
}

}  // namespace

FileKind file_kind(const std::string& dos_path) {
    if (is_device_name(split_path(dos_path).name)) return FileKind::other;
    bool ok = false;
    const std::wstring wide = to_wide(resolve_host_path(dos_path), ok);
    if (!ok) return FileKind::missing;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::missing;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::other;
    return FileKind::regular;
}

}  // namespace platform
