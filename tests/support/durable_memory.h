// A file layer in memory that knows what is on the disk: every file's bytes
// as written and as last synced, every folder's entries as they are and as
// last synced. power_loss() keeps only what was synced, as a machine that
// lost power would. It also fails every operation from the Nth on (a kill
// there: nothing after it reaches the files), records the order of the
// operations that bring data to the disk (writes, syncs, renames, creates,
// removes), and holds links, so that the tools' crash sweeps, their
// durability order and their refusal of links run on one layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace kvtest {

// Names and contents are kept apart: names_ maps a folded path to an inode number, and the inode
// holds the bytes as they are now and as last synced. Each file operation first passes through
// step(), which counts it and refuses it once the chosen failure point is reached. Writes touch
// only the current bytes; sync() makes one inode's bytes durable, and sync_folder() makes the
// entries of one folder durable. A new file therefore keeps its name and its data through
// power_loss() only when both were called.
class DurableMemory final : public platform::FileSystem {
public:
    using Bytes = std::vector<std::uint8_t>;

    // A file in place, durable at once.
    void put(const std::string& path, const Bytes& bytes) {
        const std::string k = key(path);
        // A fresh inode is used even when the name exists, so a handle already open on the earlier
        // file goes on seeing the earlier bytes.
        const int id = next_inode_++;
        inodes_[id] = Inode{bytes, bytes};
        names_[k] = id;
        durable_names_[k] = id;
        links_.erase(k);
    }
    // A link at `path` to `target` (a path of this layer), durable at once.
    void put_link(const std::string& path, const std::string& target) {
        // Links have no durable copy, so power_loss() neither drops nor restores them. The path
        // leaves both name maps, or a file of that name could come back beside the link.
        links_[key(path)] = key(target);
        names_.erase(key(path));
        durable_names_.erase(key(path));
    }
    void put_folder(const std::string& path) {
        folders_.insert(key(path));
        durable_folders_.insert(key(path));
    }
    // The bytes of a file now, or nullptr.
    const Bytes* get(const std::string& path) const {
        // The pointer leads into the inode, which is never erased, so it stays valid as long as
        // this object and shows later writes. Looking does not count as an operation.
        auto it = names_.find(resolve(key(path)));
        return it == names_.end() ? nullptr : &inodes_.at(it->second).now;
    }
    // Every file now (links as "-> TARGET"), by folded name.
    std::map<std::string, Bytes> files() const {
        std::map<std::string, Bytes> out;
        for (const auto& [k, id] : names_) out[k] = inodes_.at(id).now;
        // A link's entry is its folded target path as bytes, so comparing two snapshots also shows
        // a link that now points elsewhere.
        for (const auto& [k, t] : links_) out[k] = Bytes(t.begin(), t.end());
        return out;
    }
    // Only what was synced survives; every handle is gone.
    void power_loss() {
        // The failure point and the counter stay as they are: after a simulated kill, call
        // fail_from(0) before reopening files, or recovery fails too.
        names_ = durable_names_;
        folders_ = durable_folders_;
        // A file synced as "A" and then overwritten with "B" is "A" again here; one created but
        // never synced is empty, if its name survived at all.
        for (auto& [id, node] : inodes_) node.now = node.synced;
        open_.clear();
    }

    // Fail every operation from number `n` on (0: none); counts from now.
    void fail_from(long n) {
        // With n = 3, operations 1 and 2 work and the third and later ones fail. A run with 0
        // followed by operations() gives the number of points a sweep has to try.
        fail_from_ = n;
        operations_ = 0;
    }
    long operations() const { return operations_; }
    // True only after an operation was really refused: with n = 3 it is false after two operations
    // and true once the third was tried.
    bool failed() const { return fail_from_ > 0 && operations_ >= fail_from_; }

    // The operations that change the disk, in order: "write NAME", "sync
    // NAME", "sync folder DIR", "rename FROM TO", "create NAME", "remove
    // NAME", "truncate NAME" (names folded, as this layer keys them).
    std::vector<std::string> events;

    platform::Handle open(const std::string& p, platform::Access, platform::Share) override {
        if (!step()) return 0;
        // Access and share modes are ignored, so no open conflicts with another. The handle
        // remembers the name of the link's target, and events show that name.
        auto it = names_.find(resolve(key(p)));
        return it == names_.end() ? 0 : handle(it->second, it->first);
    }
    platform::Handle open_no_follow(const std::string& p, platform::Access a, platform::Share s) override {
        // Refusing a link still counts as one operation. The other path leaves the counting to
        // open(), as a step() here would count it twice.
        if (links_.count(key(p))) return step() ? 0 : 0;
        return open(p, a, s);
    }
    platform::Handle create_new(const std::string& p) override {
        if (!step()) return 0;
        const std::string k = key(p);
        // The path is not resolved, so an existing link blocks the creation even when its target
        // is absent.
        if (names_.count(k) || links_.count(k) || folders_.count(k)) return 0;
        if (!folder_exists(parent(k))) return 0;
        const int id = next_inode_++;
        inodes_[id] = Inode{};
        names_[k] = id;
        events.push_back("create " + k);
        return handle(id, k);
    }
    platform::Handle create_truncate(const std::string& p) override {
        if (!step()) return 0;
        // Unlike create_new(), this follows a link, and creates the target when it does not exist.
        const std::string k = resolve(key(p));
        if (folders_.count(k)) return 0;
        auto it = names_.find(k);
        if (it == names_.end()) {
            if (!folder_exists(parent(k))) return 0;
            const int id = next_inode_++;
            inodes_[id] = Inode{};
            it = names_.emplace(k, id).first;
            events.push_back("create " + k);
        } else {
            // Only the current bytes go; the synced ones stay, so a power loss before the next
            // sync brings the old contents back.
            inodes_[it->second].now.clear();
            events.push_back("truncate " + k);
        }
        return handle(it->second, k);
    }
    long read_at(platform::Handle h, std::uint64_t off, void* d, std::size_t n) override {
        if (!step()) return -1;
        auto it = open_.find(h);
        if (it == open_.end()) return -1;
        const Bytes& b = inodes_[it->second.inode].now;
        // This also protects the unsigned subtraction below. With 10 bytes in the file, a read of
        // 4 at offset 8 gives 2, and one at offset 10 gives 0.
        if (off >= b.size()) return 0;
        const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, b.size() - off));
        std::memcpy(d, b.data() + off, got);
        return static_cast<long>(got);
    }
    long write_at(platform::Handle h, std::uint64_t off, const void* d, std::size_t n) override {
        if (!step()) return -1;
        auto it = open_.find(h);
        if (it == open_.end()) return -1;
        Bytes& b = inodes_[it->second.inode].now;
        // A gap is filled with zeros: 3 bytes written at offset 12 of a 10-byte file make it 15
        // long, with bytes 10 and 11 zero.
        if (b.size() < off + n) b.resize(static_cast<std::size_t>(off + n), 0);
        if (n) std::memcpy(b.data() + off, d, n);
        events.push_back("write " + it->second.name);
        return static_cast<long>(n);
    }
    long long size(platform::Handle h) override {
        if (!step()) return -1;
        auto it = open_.find(h);
        return it == open_.end() ? -1 : static_cast<long long>(inodes_[it->second.inode].now.size());
    }
    bool close(platform::Handle h) override {
        const bool ok = step();
        // The erase stands before `ok` so that the handle is dropped even when the operation is
        // made to fail.
        return open_.erase(h) == 1 && ok;
    }
    bool remove(const std::string& p) override {
        if (!step()) return false;
        const std::string k = key(p);
        // Removes the link itself and leaves its target alone; no event is recorded for it.
        if (links_.erase(k)) return true;
        // Only the current name goes. Open handles still reach the inode, and a power loss before
        // the folder is synced restores the file.
        if (!names_.erase(k)) return false;
        events.push_back("remove " + k);
        return true;
    }
    platform::Found find(const std::string& p) override {
        // A refused operation gives the same answer as a missing path; failed() tells the two
        // apart.
        if (!step()) return platform::Found::nothing;
        const std::string k = resolve(key(p));
        if (names_.count(k)) return platform::Found::file;
        if (folders_.count(k) || k.empty()) return platform::Found::directory;
        return platform::Found::nothing;
    }
    bool truncate(platform::Handle h, std::uint64_t length) override {
        if (!step()) return false;
        auto it = open_.find(h);
        if (it == open_.end()) return false;
        inodes_[it->second.inode].now.resize(static_cast<std::size_t>(length), 0);
        events.push_back("truncate " + it->second.name);
        return true;
    }
    bool sync(platform::Handle h) override {
        if (!step()) return false;
        auto it = open_.find(h);
        if (it == open_.end()) return false;
        Inode& node = inodes_[it->second.inode];
        // Covers every write to the inode through whichever handle, but not its name, which needs
        // sync_folder().
        node.synced = node.now;
        events.push_back("sync " + it->second.name);
        return true;
    }
    bool sync_folder(const std::string& p) override {
        if (!step()) return false;
        const std::string dir = key(p);
        if (!folder_exists(dir)) return false;
        // Old entries are dropped before the current ones are copied, so that removals and renames
        // out of the folder become durable too. Only direct children are touched: after a rename
        // from A to B with only B synced, a power loss leaves the file under both names.
        for (auto it = durable_names_.begin(); it != durable_names_.end();)
            it = parent(it->first) == dir ? durable_names_.erase(it) : std::next(it);
        for (const auto& [k, id] : names_)
            if (parent(k) == dir) durable_names_[k] = id;
        for (auto it = durable_folders_.begin(); it != durable_folders_.end();)
            it = parent(*it) == dir ? durable_folders_.erase(it) : std::next(it);
        for (const auto& f : folders_)
            if (parent(f) == dir) durable_folders_.insert(f);
        events.push_back("sync folder " + dir);
        return true;
    }
    bool rename_replacing(const std::string& from, const std::string& to) override {
        if (!step()) return false;
        const std::string f = key(from), t = key(to);
        auto it = names_.find(f);
        if (it == names_.end() || folders_.count(t)) return false;
        const int id = it->second;
        // The number is saved because the erase ends the iterator. Erasing before assigning also
        // keeps the file when both names fold to the same key.
        names_.erase(it);
        links_.erase(t);
        names_[t] = id;
        events.push_back("rename " + f + " " + t);
        return true;
    }
    bool list_folder(const std::string& p, std::vector<std::string>& out) override {
        // Cleared before the step, so a refused call does not leave names from an earlier listing.
        out.clear();
        if (!step()) return false;
        const std::string dir = resolve(key(p));
        if (!folder_exists(dir)) return false;
        auto add = [&](const std::string& k) {
            // For folder "DB", the key "DB/A.DAT" is cut at 3 and gives "A.DAT"; the root has no
            // prefix or slash to skip.
            if (parent(k) == dir) out.push_back(k.substr(dir.empty() ? 0 : dir.size() + 1));
        };
        for (const auto& [k, id] : names_) add(k);
        for (const auto& [k, t] : links_) add(k);
        for (const auto& k : folders_) add(k);
        return true;
    }
    bool make_folder(const std::string& p) override {
        if (!step()) return false;
        const std::string k = key(p);
        if (names_.count(k) || links_.count(k) || folders_.count(k) || !folder_exists(parent(k))) return false;
        folders_.insert(k);
        events.push_back("create folder " + k);
        return true;
    }
    bool remove_folder(const std::string& p) override {
        if (!step()) return false;
        const std::string k = key(p);
        if (links_.count(k) || !folders_.count(k)) return false;
        // The slash keeps neighbours out: removing "DB" must not take "DB2/A.DAT" with it.
        // Everything below the folder goes, at any depth.
        const std::string prefix = k + "/";
        for (auto it = names_.begin(); it != names_.end();)
            it = it->first.rfind(prefix, 0) == 0 ? names_.erase(it) : std::next(it);
        for (auto it = links_.begin(); it != links_.end();)
            it = it->first.rfind(prefix, 0) == 0 ? links_.erase(it) : std::next(it);
        for (auto it = folders_.begin(); it != folders_.end();)
            it = (*it == k || it->rfind(prefix, 0) == 0) ? folders_.erase(it) : std::next(it);
        events.push_back("remove folder " + k);
        return true;
    }
    bool is_link(const std::string& p) override { return step() && links_.count(key(p)) != 0; }

    // Folds case and separators so that different spellings meet in one entry: ".\db\a.dat"
    // becomes "DB/A.DAT". Only ASCII letters are folded, ".." is not worked out, and the root
    // becomes the empty string.
    static std::string key(const std::string& path) {
        std::string k;
        for (char c : path) k += c == '\\' ? '/' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        while (k.size() >= 2 && k[0] == '.' && k[1] == '/') k.erase(0, 2);
        if (k == ".") k.clear();
        while (!k.empty() && k.back() == '/') k.pop_back();
        return k;
    }

private:
    struct Inode {
        Bytes now, synced;
    };
    // Holds the inode number, so a handle survives a rename or removal of its file. The name is
    // the one at opening, and events keep using it after a rename.
    struct Open {
        int inode = 0;
        std::string name;
    };

    static std::string parent(const std::string& k) {
        const std::size_t at = k.rfind('/');
        return at == std::string::npos ? std::string() : k.substr(0, at);
    }
    bool folder_exists(const std::string& k) const { return k.empty() || folders_.count(k) != 0; }
    // Follows one link only, and only when the whole path is the link; a link to a link or in a
    // parent folder is not followed.
    std::string resolve(const std::string& k) const {
        auto it = links_.find(k);
        return it == links_.end() ? k : it->second;
    }
    bool step() {
        ++operations_;
        return !(fail_from_ > 0 && operations_ >= fail_from_);
    }
    platform::Handle handle(int inode, const std::string& name) {
        // Numbers start at 1, as 0 means failure, and are not used again, so a handle from before
        // a power loss cannot reach a file opened later.
        const platform::Handle h = next_handle_++;
        open_[h] = Open{inode, name};
        return h;
    }

    std::map<std::string, int> names_, durable_names_;
    std::map<std::string, std::string> links_;
    std::set<std::string> folders_, durable_folders_;
    // Inodes are never erased, since an open handle or a durable name may still refer to one that
    // has no current name.
    std::map<int, Inode> inodes_;
    std::map<platform::Handle, Open> open_;
    int next_inode_ = 1;
    platform::Handle next_handle_ = 1;
    long fail_from_ = 0;
    long operations_ = 0;
};

}  // namespace kvtest
