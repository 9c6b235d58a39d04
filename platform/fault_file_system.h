// A FileSystem that passes every call on to another one and fails the Nth
// operation (counted from 1 over open, create, read, write, size, close,
// remove and find), so that tests can reach every fatal-I/O path. It also
// records what was written, for checks that nothing is written after a
// failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace platform {

class FaultFileSystem final : public FileSystem {
public:
    enum class Op { none, open, create, read, write, size, close, remove, find };

    explicit FaultFileSystem(FileSystem& inner) : inner_(inner) {}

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
