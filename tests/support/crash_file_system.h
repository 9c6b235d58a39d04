// A file layer that behaves as if the machine lost power after the Nth
// write: writes 1 to N land (or, cut short, the Nth lands only up to the
// first 512-byte boundary of the file inside it, as a disk that wrote some
// of its sectors), and from then on every write, file creation, truncation,
// rename and folder change fails, for good. Reads go on working, so that
// the process can notice.
#pragma once

#include <cstdint>

#include "platform/testing/forwarding_file_system.h"

namespace kvtest {

class CrashFileSystem final : public platform::ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;

    // Crash after write `n` (0: never); with `cut`, write n itself is cut
    // short at a sector boundary and fails.
    void crash_after(long n, bool cut = false) {
        crash_at_ = n;
        cut_ = cut;
        writes_ = 0;
        crashed_ = false;
    }
    long writes() const { return writes_; }
    bool crashed() const { return crashed_; }
    // Whether the cut write (with `cut`) held a boundary, so that part of
    // it landed; a write that held none landed not at all.
    bool cut_landed_part() const { return cut_landed_part_; }

    platform::Handle create_new(const std::string& p) override {
        return crashed_ ? 0 : ForwardingFileSystem::create_new(p);
    }
    platform::Handle create_truncate(const std::string& p) override {
        return crashed_ ? 0 : ForwardingFileSystem::create_truncate(p);
    }
    bool truncate(platform::Handle h, std::uint64_t length) override {
        return !crashed_ && ForwardingFileSystem::truncate(h, length);
    }
    bool rename_replacing(const std::string& from, const std::string& to) override {
        return !crashed_ && ForwardingFileSystem::rename_replacing(from, to);
    }
    bool make_folder(const std::string& p) override { return !crashed_ && ForwardingFileSystem::make_folder(p); }
    bool remove_folder(const std::string& p) override { return !crashed_ && ForwardingFileSystem::remove_folder(p); }
    long write_at(platform::Handle h, std::uint64_t off, const void* d, std::size_t n) override {
        if (crashed_) return -1;
        ++writes_;
        if (crash_at_ == 0 || writes_ < crash_at_) return ForwardingFileSystem::write_at(h, off, d, n);
        crashed_ = true;
        if (!cut_) return ForwardingFileSystem::write_at(h, off, d, n);
        const std::uint64_t boundary = (off / 512 + 1) * 512;
        cut_landed_part_ = boundary < off + n;
        if (cut_landed_part_) ForwardingFileSystem::write_at(h, off, d, static_cast<std::size_t>(boundary - off));
        return -1;
    }

private:
    long crash_at_ = 0;
    bool cut_ = false;
    long writes_ = 0;
    bool crashed_ = false;
    bool cut_landed_part_ = false;
};

}  // namespace kvtest
