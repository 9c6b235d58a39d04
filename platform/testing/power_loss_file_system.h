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
// fail_from(n) kills the process instead: every call from the nth on
// (reads included, counted from 1) fails and changes nothing, until
// fail_from(0); what was not synced stays unsynced, for a power_cut() after
// it. `events` records the calls that bring data to the disk, in order, for
// checks of what is synced before what.
//
// Names are folded as on DOS (memory_paths.h); there are no sharing modes;
// a folder cannot be renamed. Links are put in place by a test (put_link)
// and followed where a whole name is one; a program cannot make one.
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
    // Puts a folder on the disk (synced, the folders above it too).
    void put_folder(const std::string& dos_path);
    // Puts a link at `dos_path` to `target` (a path of this layer) on the
    // disk, replacing a file of that name.
    void put_link(const std::string& dos_path, const std::string& target);
    // The current bytes of a file, or nullptr.
    const Bytes* get(const std::string& dos_path) const;
    // Every file as it is now: key (memory_key) -> bytes; a link as the key
    // of its target.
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

    // Fails every call from number `n` on (0: none); counts from now.
    void fail_from(long n) {
        fail_from_ = n;
        operations_ = 0;
    }
    long operations() const { return operations_; }
    // Whether a call failed by fail_from.
    bool failed() const { return fail_from_ > 0 && operations_ >= fail_from_; }

    // The calls that change the disk, in order: "create NAME", "write NAME",
    // "truncate NAME" (also a create_truncate of a file that exists), "sync
    // NAME", "sync folder DIR", "rename FROM TO", "remove NAME", "create
    // folder DIR", "remove folder DIR" (names as keys, memory_key).
    std::vector<std::string> events;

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
        std::shared_ptr<File> file;  // null for a folder or a link
        long folder = 0;             // which folder made under this name
        std::string link = {};       // the key a link leads to
    };
    using Names = std::map<std::string, Entry>;  // key -> entry

    // Counts a call; false when fail_from fails it.
    bool step();
    // Counts a change; false when the power is (now) off.
    bool change();
    bool is_folder(const Names& names, const std::string& key) const;
    // The key a link there leads to, else the key itself.
    std::string resolve(const std::string& key) const;
    bool is_link_key(const std::string& key) const;
    Handle open_key(const std::string& key);
    File* file_of(Handle h);

    Names current_;
    Names disk_;
    std::map<Handle, std::shared_ptr<File>> open_;
    std::map<Handle, std::string> open_names_;  // the key each handle was opened by
    Handle next_handle_ = 3;
    long next_folder_ = 1;
    long cut_after_ = -1;
    long changes_ = 0;
    bool off_ = false;
    long fail_from_ = 0;
    long operations_ = 0;
};

}  // namespace platform
