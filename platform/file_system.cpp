// The file layer's calls that have one meaning on every layer, built on its
// own primitives; the host overrides those the system answers better.
#include "platform/file_system.h"

#include "platform/path_parts.h"

namespace platform {

// Gives a layer of a single process its default answers. Questions about leases, holders and
// openers get fixed replies without touching a file, while append, file_kind, lock and sync_file
// work through the layer's own virtual calls, so overriding find, open or sync changes their
// results too.
bool FileSystem::append(const std::string& dos_path, std::string_view bytes) {
    // A folder of that name also goes to create_new, which refuses an existing name, so the append
    // fails.
    Handle h = find(dos_path) == Found::file ? open(dos_path, Access::write, Share::none) : create_new(dos_path);
    if (h == 0) return false;
    // A size of -1 must skip the write: cast to unsigned, it would become a huge offset.
    const long long end = size(h);
    const bool written =
        end >= 0 && write_at(h, static_cast<std::uint64_t>(end), bytes.data(), bytes.size()) ==
                        static_cast<long>(bytes.size());
    // close stands first so that && cannot skip it after a failed write and leak the handle.
    return close(h) && written;
}

FileKind FileSystem::file_kind(const std::string& dos_path) {
    switch (find(dos_path)) {
        case Found::file: return FileKind::regular;
        case Found::directory: return FileKind::directory;
        case Found::nothing: break;
    }
    return FileKind::missing;
}

LeaseTaken FileSystem::keep_out(const std::string& dos_path) {
    static_cast<void>(dos_path);
    return LeaseTaken::taken;
}

LeaseTaken FileSystem::keep_out_through_commit(const std::string& dos_path) {
    static_cast<void>(dos_path);
    return LeaseTaken::taken;
}

void FileSystem::let_in() {}

int FileSystem::lease_break_time() { return -1; }

std::string FileSystem::kept_out_opener() { return {}; }

std::string FileSystem::opener(const std::string& dos_path) {
    static_cast<void>(dos_path);
    return {};
}

std::string FileSystem::opener_of_any(const std::vector<std::string>& dos_paths, std::size_t& which) {
    for (std::size_t k = 0; k < dos_paths.size(); ++k) {
        std::string who = opener(dos_paths[k]);
        if (!who.empty()) {
            // Set only on a hit: if just the second of two paths is open, `which` becomes 1; with
            // no hit it keeps its old value.
            which = k;
            return who;
        }
    }
    return {};
}

// `hold` is left untouched, so go by the result, not by hold.held().
LockResult FileSystem::hold_folder(const std::string& dos_path, FolderHold& hold) {
    static_cast<void>(dos_path);
    static_cast<void>(hold);
    return LockResult::locked;
}

std::string FileSystem::folder_holder(const std::string& dos_path) {
    static_cast<void>(dos_path);
    return {};
}

OpenElsewhere FileSystem::open_elsewhere(const std::string& dos_path) {
    static_cast<void>(dos_path);
    return OpenElsewhere::no;
}

bool FileSystem::same_file(const std::string& dos_path_a, const std::string& dos_path_b) {
    static_cast<void>(dos_path_a);
    static_cast<void>(dos_path_b);
    return false;
}

std::string FileSystem::file_identity(const std::string& dos_path) {
    static_cast<void>(dos_path);
    return {};
}

LockResult FileSystem::lock(const std::string& dos_path, FileLock& lock) {
    static_cast<void>(lock);
    // A folder counts as `missing` too.
    return find(dos_path) == Found::file ? LockResult::locked : LockResult::missing;
}

bool FileSystem::sync_file(const std::string& dos_path) {
    const Handle h = open(dos_path, Access::read, Share::none);
    if (h == 0) return false;
    const bool synced = sync(h);
    // The folder is synced last, and only once the file's bytes are through and its handle has
    // closed.
    return close(h) && synced && sync_folder(split_path(dos_path).folder);
}

}  // namespace platform
