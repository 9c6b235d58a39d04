// A FileSystem that passes every call on to another one: the base of test
// file layers that change the outcome of only a few operations.
#pragma once

#include "platform/file_system.h"

namespace kvtest {

class ForwardingFileSystem : public platform::FileSystem {
public:
    explicit ForwardingFileSystem(platform::FileSystem& inner) : inner_(inner) {}

    platform::Handle open(const std::string& p, platform::Access a, platform::Share s) override {
        return inner_.open(p, a, s);
    }
    platform::Handle create_new(const std::string& p) override { return inner_.create_new(p); }
    platform::Handle create_truncate(const std::string& p) override { return inner_.create_truncate(p); }
    long read_at(platform::Handle h, std::uint64_t off, void* d, std::size_t n) override {
        return inner_.read_at(h, off, d, n);
    }
    long write_at(platform::Handle h, std::uint64_t off, const void* d, std::size_t n) override {
        return inner_.write_at(h, off, d, n);
    }
    long long size(platform::Handle h) override { return inner_.size(h); }
    bool close(platform::Handle h) override { return inner_.close(h); }
    bool remove(const std::string& p) override { return inner_.remove(p); }
    platform::Found find(const std::string& p) override { return inner_.find(p); }

protected:
    platform::FileSystem& inner() { return inner_; }

private:
    platform::FileSystem& inner_;
};

}  // namespace kvtest
