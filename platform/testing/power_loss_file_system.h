// A FileSystem held in memory that can lose power. Each file keeps the
// bytes last synced beside its current bytes, and each folder the entries
// last synced beside its current ones: a name created, renamed or removed
// reaches the "disk" only when its folder is synced (sync_folder), a file's
// bytes only when the file is (sync). power_cut() puts back what the disk
// holds: unsynced writes, truncations and folder changes are gone, open
// handles are void. A folder whose own entry was never synced in its parent
// is gone with everything in it.
//
// cut_power_after(n) arms the cut: the n changes (writes, truncations,
// syncs, creations, removals, renames, folders made or removed) after it
// happen, the next one finds the machine off, the power is cut, and every
// call fails until power_on(), the restart before a recovery run. Reads
// change nothing and are not counted.
//
// Names are folded as on DOS (memory_paths.h); there are no links and no
// sharing modes; a folder cannot be renamed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace platform {

class PowerLossFileSystem final : public FileSystem {
public:
    using Bytes = std::vector<std::uint8_t>;

    PowerLossFileSystem() = default;
    // A copy is a second machine with the same disk, the same unsynced
    // state and the same open files; nothing is shared with the original.
    PowerLossFileSystem(const PowerLossFileSystem& other);
    PowerLossFileSystem& operator=(const PowerLossFileSystem& other);

    // Puts a file on the disk (synced, its folders too), replacing one of
    // that name.
    void put(const std::string& dos_path, Bytes bytes);
    // The current bytes of a file, or nullptr.
    const Bytes* get(const std::string& dos_path) const;
    // Every file as it is now: key (memory_key) -> bytes.
    std::map<std::string, Bytes> files() const;

    // Drops everything not synced, at once.
    void power_cut();
    // Cuts the power when change number n + 1 comes (0: before the first);
    // a negative n disarms. Counting starts anew.
    void cut_power_after(long n);
    // Power back: calls work again, nothing armed.
    void power_on();
    bool power_is_off() const { return off_; }
    // Changes counted since cut_power_after or power_on.
    long changes() const { return changes_; }

    Handle open(const std::string& dos_path, Access access, Share share) override;
    Handle create_new(const std::string& dos_path) override;
    Handle create_truncate(const std::string& dos_path) override;
    long read_at(Handle h, std::uint64_t offset, void* data, std::size_t count) override;
    long write_at(Handle h, std::uint64_t offset, const void* data, std::size_t count) override;
    long long size(Handle h) override;
    bool close(Handle h) override;
    bool remove(const std::string& dos_path) override;
    Found find(const std::string& dos_path) override;
    bool truncate(Handle h, std::uint64_t length) override;
    bool sync(Handle h) override;
    bool sync_folder(const std::string& dos_path) override;
    bool rename_replacing(const std::string& from, const std::string& to) override;
    bool list_folder(const std::string& dos_path, std::vector<std::string>& names) override;
    bool make_folder(const std::string& dos_path) override;
    bool remove_folder(const std::string& dos_path) override;
    bool is_link(const std::string& dos_path) override;
    Handle open_no_follow(const std::string& dos_path, Access access, Share share) override;
    // One name, folded as DOS folds it, is one file; there are no links.
    bool same_file(const std::string& dos_path_a, const std::string& dos_path_b) override;

private:
    struct File {
        Bytes current;
        Bytes synced;
    };
    struct Entry {
        std::string name;            // as written when made
        std::shared_ptr<File> file;  // null for a folder
        long folder = 0;             // which folder made under this name
    };
    using Names = std::map<std::string, Entry>;  // key -> entry

    // Counts a change; false when the power is (now) off.
    bool change();
    bool is_folder(const Names& names, const std::string& key) const;
    Handle open_key(const std::string& key);
    File* file_of(Handle h);

    Names current_;
    Names disk_;
    std::map<Handle, std::shared_ptr<File>> open_;
    Handle next_handle_ = 3;
    long next_folder_ = 1;
    long cut_after_ = -1;
    long changes_ = 0;
    bool off_ = false;
};

}  // namespace platform
