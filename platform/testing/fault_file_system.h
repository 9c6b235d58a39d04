// A FileSystem that passes every call on to another one and fails the Nth
// operation (counted from 1 over every call: open, create, read, write,
// size, close, remove, find, and the tools' truncate, sync, folder sync,
// rename, listing, folder making and removal, and link question), so that
// tests can reach every fatal-I/O path. With `sticky` every operation from
// the Nth on fails, as if the process had been killed there. It also records
// how much was written after a failure, for checks that nothing is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/forwarding_file_system.h"

namespace platform {

class FaultFileSystem final : public ForwardingFileSystem {
public:
    enum class Op {
        none,
        open,
        create,
        read,
        write,
        size,
        close,
        remove,
        find,
        truncate,
        sync,
        sync_folder,
        rename,
        list_folder,
        make_folder,
        remove_folder,
        is_link,
    };
    // The number of kinds, none included (for tables indexed by Op).
    static constexpr std::size_t kKinds = static_cast<std::size_t>(Op::is_link) + 1;

    explicit FaultFileSystem(FileSystem& inner) : ForwardingFileSystem(inner), inner_(inner) {}

    // Fail operation number `n` (1-based) from now on; 0 fails nothing.
    // With `sticky`, every operation from the Nth on fails.
    void fail_at(long n, bool sticky = false) {
        fail_at_ = n;
        sticky_ = sticky;
        count_ = 0;
        clear_failure();
    }
    long operations() const { return count_; }
    // The kind of the operation that failed last.
    Op failed_op() const { return failed_op_; }
    long writes_after_failure() const { return writes_after_failure_; }
    bool failed() const { return failed_; }

    Handle open(const std::string& p, Access a, Share s) override {
        return step(Op::open) ? inner_.open(p, a, s) : 0;
    }
    Handle create_new(const std::string& p) override { return step(Op::create) ? inner_.create_new(p) : 0; }
    Handle create_truncate(const std::string& p) override {
        return step(Op::create) ? inner_.create_truncate(p) : 0;
    }
    long read_at(Handle h, std::uint64_t off, void* d, std::size_t n) override {
        return step(Op::read) ? inner_.read_at(h, off, d, n) : -1;
    }
    long write_at(Handle h, std::uint64_t off, const void* d, std::size_t n) override {
        if (failed_) ++writes_after_failure_;
        return step(Op::write) ? inner_.write_at(h, off, d, n) : -1;
    }
    long long size(Handle h) override { return step(Op::size) ? inner_.size(h) : -1; }
    bool close(Handle h) override {
        // A failed close still releases the handle, as DOS does.
        bool ok = step(Op::close);
        bool closed = inner_.close(h);
        return ok && closed;
    }
    bool remove(const std::string& p) override { return step(Op::remove) ? inner_.remove(p) : false; }
    Found find(const std::string& p) override { return step(Op::find) ? inner_.find(p) : Found::nothing; }
    bool truncate(Handle h, std::uint64_t length) override {
        if (failed_) ++writes_after_failure_;
        return step(Op::truncate) && inner_.truncate(h, length);
    }
    bool sync(Handle h) override { return step(Op::sync) && inner_.sync(h); }
    bool sync_folder(const std::string& p) override { return step(Op::sync_folder) && inner_.sync_folder(p); }
    bool rename_replacing(const std::string& from, const std::string& to) override {
        if (failed_) ++writes_after_failure_;
        return step(Op::rename) && inner_.rename_replacing(from, to);
    }
    bool list_folder(const std::string& p, std::vector<std::string>& names) override {
        names.clear();
        return step(Op::list_folder) && inner_.list_folder(p, names);
    }
    bool make_folder(const std::string& p) override {
        if (failed_) ++writes_after_failure_;
        return step(Op::make_folder) && inner_.make_folder(p);
    }
    bool remove_folder(const std::string& p) override {
        if (failed_) ++writes_after_failure_;
        return step(Op::remove_folder) && inner_.remove_folder(p);
    }
    bool is_link(const std::string& p) override { return step(Op::is_link) && inner_.is_link(p); }
    Handle open_no_follow(const std::string& p, Access a, Share s) override {
        return step(Op::open) ? inner_.open_no_follow(p, a, s) : 0;
    }
    // KVUTIMSG's calls, counted with the kind they are closest to.
    bool append(const std::string& p, std::string_view bytes) override {
        if (failed_) ++writes_after_failure_;
        return step(Op::write) && inner_.append(p, bytes);
    }
    FileKind file_kind(const std::string& p) override {
        return step(Op::find) ? inner_.file_kind(p) : FileKind::missing;
    }
    OpenElsewhere open_elsewhere(const std::string& p) override {
        return step(Op::find) ? inner_.open_elsewhere(p) : OpenElsewhere::unknown;
    }
    bool same_file(const std::string& a, const std::string& b) override {
        return step(Op::find) && inner_.same_file(a, b);
    }
    std::string file_identity(const std::string& p) override {
        return step(Op::find) ? inner_.file_identity(p) : std::string();
    }
    LockResult lock(const std::string& p, FileLock& lock) override {
        return step(Op::open) ? inner_.lock(p, lock) : LockResult::failed;
    }
    // A hint, not an operation: never failed, never counted (passed on).

    // Forget that a failure happened (between steps of a sweep).
    void clear_failure() {
        failed_ = false;
        failed_op_ = Op::none;
        writes_after_failure_ = 0;
    }

private:
    bool step(Op op) {
        ++count_;
        bool fail = fail_at_ > 0 && (count_ == fail_at_ || (sticky_ && count_ > fail_at_));
        if (fail) {
            failed_ = true;
            failed_op_ = op;
        }
        return !fail;
    }

    FileSystem& inner_;
    long fail_at_ = 0;
    bool sticky_ = false;
    long count_ = 0;
    bool failed_ = false;
    long writes_after_failure_ = 0;
    Op failed_op_ = Op::none;
};

}  // namespace platform
