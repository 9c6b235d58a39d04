// Renaming on Windows: MoveFileExW replaces the target in one step, and the
// rename reaches the disk before the call returns.
#include "platform/file_rename.h"

#include <windows.h>

#include "platform/dos_path.h"
#include "platform/wide_text_windows.h"

namespace platform {

bool rename_replacing(const std::string& from, const std::string& to) {
    bool ok_from = false, ok_to = false;
    const std::wstring a = to_wide(resolve_host_path(from), ok_from);
    const std::wstring b = to_wide(resolve_host_path(to), ok_to);
    if (!ok_from || !ok_to) return false;
    return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace platform
