// A FileSystem that passes every call on to another one: the base of the
// test layers that change the outcome of a few calls only, so that no layer
// repeats the list of calls it leaves alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace platform {

// Hands arguments, results and out-parameters through unchanged, and keeps no state but a
// reference to the wrapped file system. A derived layer overrides the calls it wants to alter and
// reaches the wrapped object through inner(). A call it does not override goes straight down, past
// its bookkeeping: FaultFileSystem neither counts nor hooks prefetch, file_identity or keep_out,
// for instance.
class ForwardingFileSystem : public FileSystem {
public:
    // The wrapped object is borrowed, not owned, so it must outlive this layer. Being a FileSystem
    // itself, it may be another layer.
    explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

    // The handle returned is the wrapped file system's own, not translated, so a derived layer can
    // pass it to inner() directly or use it as a key, as FaultFileSystem does for its path names.
    Handle open(const std::string& p, Access a, Share s) override { return inner_.open(p, a, s); }
    Handle create_new(const std::string& p) override { return inner_.create_new(p); }
    Handle create_truncate(const std::string& p) override { return inner_.create_truncate(p); }
    long read_at(Handle h, std::uint64_t off, void* d, std::size_t n) override { return inner_.read_at(h, off, d, n); }
    long write_at(Handle h, std::uint64_t off, const void* d, std::size_t n) override {
        return inner_.write_at(h, off, d, n);
    }
    long long size(Handle h) override { return inner_.size(h); }
    bool close(Handle h) override { return inner_.close(h); }
    bool remove(const std::string& p) override { return inner_.remove(p); }
    Found find(const std::string& p) override { return inner_.find(p); }
    bool truncate(Handle h, std::uint64_t length) override { return inner_.truncate(h, length); }
    bool sync(Handle h) override { return inner_.sync(h); }
    bool sync_folder(const std::string& p) override { return inner_.sync_folder(p); }
    bool rename_replacing(const std::string& from, const std::string& to) override {
        return inner_.rename_replacing(from, to);
    }
    bool list_folder(const std::string& p, std::vector<std::string>& names) override {
        return inner_.list_folder(p, names);
    }
    bool make_folder(const std::string& p) override { return inner_.make_folder(p); }
    bool remove_folder(const std::string& p) override { return inner_.remove_folder(p); }
    bool is_link(const std::string& p) override { return inner_.is_link(p); }
    // Goes to the wrapped open_no_follow, not through this object's open, so a layer that means to
    // affect every open must override both.
    Handle open_no_follow(const std::string& p, Access a, Share s) override { return inner_.open_no_follow(p, a, s); }
    void read_plainly(Handle h) override { inner_.read_plainly(h); }
    void prefetch(Handle h, std::uint64_t offset, std::size_t count) override { inner_.prefetch(h, offset, count); }
    bool append(const std::string& p, std::string_view bytes) override { return inner_.append(p, bytes); }
    FileKind file_kind(const std::string& p) override { return inner_.file_kind(p); }
    OpenElsewhere open_elsewhere(const std::string& p) override { return inner_.open_elsewhere(p); }
    bool same_file(const std::string& a, const std::string& b) override { return inner_.same_file(a, b); }
    std::string file_identity(const std::string& p) override { return inner_.file_identity(p); }
    LockResult lock(const std::string& p, FileLock& lock) override { return inner_.lock(p, lock); }
    LeaseTaken keep_out(const std::string& p) override { return inner_.keep_out(p); }
    LeaseTaken keep_out_through_commit(const std::string& p) override { return inner_.keep_out_through_commit(p); }
    void let_in() override { inner_.let_in(); }
    int lease_break_time() override { return inner_.lease_break_time(); }
    std::string kept_out_opener() override { return inner_.kept_out_opener(); }
    std::string opener(const std::string& p) override { return inner_.opener(p); }
    // The whole list goes down in one call, so an override of opener in a derived layer is not
    // consulted for each path.
    std::string opener_of_any(const std::vector<std::string>& p, std::size_t& which) override {
        return inner_.opener_of_any(p, which);
    }
    LockResult hold_folder(const std::string& p, FolderHold& hold) override { return inner_.hold_folder(p, hold); }
    std::string folder_holder(const std::string& p) override { return inner_.folder_holder(p); }

protected:
    // Lets an override make a different call from the one it received: for a cut write of 100
    // bytes at offset 500, FaultFileSystem writes only the 12 bytes up to 512 through it, then
    // returns -1.
    FileSystem& inner() { return inner_; }

private:
    FileSystem& inner_;
};

}  // namespace platform
