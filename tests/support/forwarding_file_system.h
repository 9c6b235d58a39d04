// A FileSystem that passes every call on to another one: the base of test
// file layers that change the outcome of only a few operations.
#pragma once

#include "platform/file_system.h"

namespace kvtest {

// Hands each call unchanged to the wrapped layer and returns its result as it is, so a derived
// class overrides just the operations it wants to alter and calls inner() for the real work.
// Handles come from the wrapped layer and mean nothing without it. The class keeps no state except
// the reference.
class ForwardingFileSystem : public platform::FileSystem {
public:
    // Only a reference is kept, so the wrapped layer must outlive this object.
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
    bool truncate(platform::Handle h, std::uint64_t length) override { return inner_.truncate(h, length); }
    bool sync(platform::Handle h) override { return inner_.sync(h); }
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
    // Goes straight to the wrapped layer and not through this object's open(). A derived class
    // that changes open() must override this one too if the change is to cover files opened
    // without following links.
    platform::Handle open_no_follow(const std::string& p, platform::Access a, platform::Share s) override {
        return inner_.open_no_follow(p, a, s);
    }
    // Forwarded like the rest, so that the request reaches the layer that does the reading.
    void read_plainly(platform::Handle h) override { inner_.read_plainly(h); }

protected:
    platform::FileSystem& inner() { return inner_; }

private:
    platform::FileSystem& inner_;
};

}  // namespace kvtest
