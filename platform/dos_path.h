// DOS paths on the host. A DOS path uses `\` (or `/`) between its parts and
// may begin with a drive letter; DOS names carry no letter case. The host
// keeps names with case, so a name that does not exist as written is looked
// up without regard to case in its folder: a database written on DOS may
// hold KV010003.KEY where the engine builds KV010003.key.
//
// A drive letter is mapped to a host folder the way a DOS emulator mounts
// drives: KV_DRIVE_C=/srv/bbs makes `C:\BBS\UTI` the host path
// /srv/bbs/BBS/UTI. An unmapped drive letter is dropped, so `C:\BBS` is /BBS.
#pragma once

#include <string>

namespace platform {

// The host folder that DOS drive `letter` (either case) is mapped to: the
// value of the environment variable KV_DRIVE_<LETTER> in upper case, or ""
// when the variable is unset or empty.
std::string drive_folder(char letter);

// The path with separators turned into `/` and a leading `X:` replaced by
// the folder of drive X (drive_folder), or dropped when the drive is not
// mapped. `X:NAME` and `X:\NAME` both name NAME in the drive's folder.
// Nothing is looked up on disk.
std::string dos_to_host_syntax(const std::string& dos_path);

// The same with the drives' folders given by `folder_of_drive` (called with
// the upper-case letter; "" for an unmapped drive) instead of the
// environment.
std::string dos_to_host_syntax(const std::string& dos_path, std::string (*folder_of_drive)(char letter));

// The host path of an existing file or folder: every part that does not
// exist as written is replaced by the one entry of its folder that matches
// it without regard to ASCII letter case (the first in folder order when
// several do). A part that matches nothing is kept as written, so the result
// is also the right name for a file about to be created. On Windows, whose
// names carry no case and whose syntax is the DOS one, the path as given.
std::string resolve_host_path(const std::string& dos_path);

// ASCII-only case-insensitive equality, the way DOS compares names.
bool dos_names_equal(const std::string& a, const std::string& b);

}  // namespace platform
