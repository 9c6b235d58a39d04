// A file layer that behaves as a process killed at a chosen call: the first
// call that changes the disk and that `kill_before` picks (given as
// "rename FROM TO", "sync PATH", "write PATH", "create PATH", "remove PATH",
// "truncate PATH", "sync folder PATH", "make folder PATH" or "remove folder
// PATH") fails, and so does every call after it, changing nothing. Tests
// stop a tool at a named step with it; FaultFileSystem stops one at the Nth
// call.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/forwarding_file_system.h"

namespace kvtest {

class KillFileSystem final : public platform::ForwardingFileSystem {
public:
    using Pick = std::function<bool(const std::string& step)>;
    KillFileSystem(platform::FileSystem& inner, Pick kill_before)
        : ForwardingFileSystem(inner), pick_(std::move(kill_before)) {}

    bool killed() const { return killed_; }

    platform::Handle open(const std::string& p, platform::Access a, platform::Share s) override {
        return alive() ? named(ForwardingFileSystem::open(p, a, s), p) : 0;
    }
    platform::Handle open_no_follow(const std::string& p, platform::Access a, platform::Share s) override {
        return alive() ? named(ForwardingFileSystem::open_no_follow(p, a, s), p) : 0;
    }
    platform::Handle create_new(const std::string& p) override {
        return alive("create " + p) ? named(ForwardingFileSystem::create_new(p), p) : 0;
    }
    platform::Handle create_truncate(const std::string& p) override {
        return alive("create " + p) ? named(ForwardingFileSystem::create_truncate(p), p) : 0;
    }
    long read_at(platform::Handle h, std::uint64_t off, void* d, std::size_t n) override {
        return alive() ? ForwardingFileSystem::read_at(h, off, d, n) : -1;
    }
    long write_at(platform::Handle h, std::uint64_t off, const void* d, std::size_t n) override {
        return alive("write " + names_[h]) ? ForwardingFileSystem::write_at(h, off, d, n) : -1;
    }
    long long size(platform::Handle h) override { return alive() ? ForwardingFileSystem::size(h) : -1; }
    bool close(platform::Handle h) override {
        const bool ok = alive();
        return ForwardingFileSystem::close(h) && ok;  // a killed process lets go of its files too
    }
    bool remove(const std::string& p) override { return alive("remove " + p) && ForwardingFileSystem::remove(p); }
    platform::Found find(const std::string& p) override {
        return alive() ? ForwardingFileSystem::find(p) : platform::Found::nothing;
    }
    bool truncate(platform::Handle h, std::uint64_t length) override {
        return alive("truncate " + names_[h]) && ForwardingFileSystem::truncate(h, length);
    }
    bool sync(platform::Handle h) override { return alive("sync " + names_[h]) && ForwardingFileSystem::sync(h); }
    bool sync_folder(const std::string& p) override {
        return alive("sync folder " + p) && ForwardingFileSystem::sync_folder(p);
    }
    bool rename_replacing(const std::string& from, const std::string& to) override {
        return alive("rename " + from + " " + to) && ForwardingFileSystem::rename_replacing(from, to);
    }
    bool list_folder(const std::string& p, std::vector<std::string>& names) override {
        names.clear();
        return alive() && ForwardingFileSystem::list_folder(p, names);
    }
    bool make_folder(const std::string& p) override {
        return alive("make folder " + p) && ForwardingFileSystem::make_folder(p);
    }
    bool remove_folder(const std::string& p) override {
        return alive("remove folder " + p) && ForwardingFileSystem::remove_folder(p);
    }
    bool is_link(const std::string& p) override { return alive() && ForwardingFileSystem::is_link(p); }

private:
    bool alive() const { return !killed_; }
    bool alive(const std::string& step) {
        if (!killed_ && pick_(step)) killed_ = true;
        return !killed_;
    }
    platform::Handle named(platform::Handle h, const std::string& p) {
        if (h) names_[h] = p;
        return h;
    }

    Pick pick_;
    bool killed_ = false;
    std::map<platform::Handle, std::string> names_;
};

}  // namespace kvtest
