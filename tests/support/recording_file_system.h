// A FileSystem that passes every call on to another one and logs each write
// (handle, offset, byte count) and each read, so that tests can tell which
// slots and pages an operation wrote, in which order, or that it wrote none.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file_system.h"

namespace kvtest {

struct Transfer {
    platform::Handle handle;
    std::uint64_t offset;
    std::size_t count;
};

class RecordingFileSystem final : public platform::FileSystem {
public:
    explicit RecordingFileSystem(platform::FileSystem& inner) : inner_(inner) {}

    std::vector<Transfer> writes;
    std::vector<Transfer> reads;
    void clear() {
        writes.clear();
        reads.clear();
    }

    platform::Handle open(const std::string& p, platform::Access a, platform::Share s) override {
        return inner_.open(p, a, s);
    }
    platform::Handle create_new(const std::string& p) override { return inner_.create_new(p); }
    platform::Handle create_truncate(const std::string& p) override { return inner_.create_truncate(p); }
    long read_at(platform::Handle h, std::uint64_t off, void* d, std::size_t n) override {
        reads.push_back({h, off, n});
        return inner_.read_at(h, off, d, n);
    }
    long write_at(platform::Handle h, std::uint64_t off, const void* d, std::size_t n) override {
        writes.push_back({h, off, n});
        return inner_.write_at(h, off, d, n);
    }
    long long size(platform::Handle h) override { return inner_.size(h); }
    bool close(platform::Handle h) override { return inner_.close(h); }
    bool remove(const std::string& p) override { return inner_.remove(p); }
    platform::Found find(const std::string& p) override { return inner_.find(p); }

private:
    platform::FileSystem& inner_;
};

}  // namespace kvtest
