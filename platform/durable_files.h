// Bringing written files and folder entries to the disk: a program that
// replaces files by rename syncs the new file's bytes first and the folder
// after, so that a power loss cannot leave a renamed name on missing bytes.
// These are the host file layer's sync and sync_folder, by name, for code
// that names files by path (KVUTIMSG's run records); the tools call the
// layer they are given.
#pragma once

#include <string>

namespace platform {

// Writes the file's bytes through to the disk. False when the file cannot
// be opened or synced.
bool sync_file(const std::string& host_path);

// Writes the folder's entries (names created, renamed or removed in it)
// through to the disk. False when the folder cannot be opened or synced;
// where the system keeps folder entries durable by itself, always true.
bool sync_folder(const std::string& host_path);

}  // namespace platform
