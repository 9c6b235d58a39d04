// A FileSystem that passes every call on to another one, counts the calls
// and traces every read and write with the handle and path of its file, so
// that tests can tell which key file a page went to, which slots an
// operation wrote and in which order, how many transfers it made, or that
// it wrote nothing. Renames, syncs and folder changes are traced by name
// in `steps`, in order, for checks of what reaches the disk before what.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace kvtest {

class TracedFileSystem final : public platform::FileSystem {
public:
    struct Transfer {
        bool write = false;
        platform::Handle handle = 0;
        std::string path;  // as the engine opened the file
        std::uint64_t offset = 0;
        std::size_t count = 0;
        std::vector<std::uint8_t> bytes;  // what a write wrote (empty for a read)
    };

    explicit TracedFileSystem(platform::FileSystem& inner) : inner_(inner) {}

    std::vector<Transfer> transfers;  // reads and writes, in order
    std::vector<std::string> steps;   // "sync PATH", "rename FROM TO", ...
    long calls = 0;                   // calls of any kind

    void clear() {
        transfers.clear();
        steps.clear();
        calls = 0;
    }
    std::vector<Transfer> writes() const {
        std::vector<Transfer> w;
        for (const auto& t : transfers)
            if (t.write) w.push_back(t);
        return w;
    }
    std::vector<Transfer> reads() const {
        std::vector<Transfer> r;
        for (const auto& t : transfers)
            if (!t.write) r.push_back(t);
        return r;
    }

    platform::Handle open(const std::string& p, platform::Access a, platform::Share s) override {
        ++calls;
        return named(inner_.open(p, a, s), p);
    }
    platform::Handle create_new(const std::string& p) override {
        ++calls;
        return named(inner_.create_new(p), p);
    }
    platform::Handle create_truncate(const std::string& p) override {
        ++calls;
        return named(inner_.create_truncate(p), p);
    }
    long read_at(platform::Handle h, std::uint64_t off, void* d, std::size_t n) override {
        ++calls;
        transfers.push_back({false, h, names_[h], off, n, {}});
        return inner_.read_at(h, off, d, n);
    }
    long write_at(platform::Handle h, std::uint64_t off, const void* d, std::size_t n) override {
        ++calls;
        const auto* from = static_cast<const std::uint8_t*>(d);
        transfers.push_back({true, h, names_[h], off, n, std::vector<std::uint8_t>(from, from + n)});
        return inner_.write_at(h, off, d, n);
    }
    long long size(platform::Handle h) override {
        ++calls;
        return inner_.size(h);
    }
    bool close(platform::Handle h) override {
        ++calls;
        return inner_.close(h);
    }
    bool remove(const std::string& p) override {
        ++calls;
        return inner_.remove(p);
    }
    platform::Found find(const std::string& p) override {
        ++calls;
        return inner_.find(p);
    }
    bool truncate(platform::Handle h, std::uint64_t length) override {
        step("truncate " + names_[h]);
        return inner_.truncate(h, length);
    }
    bool sync(platform::Handle h) override {
        step("sync " + names_[h]);
        return inner_.sync(h);
    }
    bool sync_folder(const std::string& p) override {
        step("sync folder " + p);
        return inner_.sync_folder(p);
    }
    bool rename_replacing(const std::string& from, const std::string& to) override {
        step("rename " + from + " " + to);
        return inner_.rename_replacing(from, to);
    }
    bool list_folder(const std::string& p, std::vector<std::string>& names) override {
        ++calls;
        return inner_.list_folder(p, names);
    }
    bool make_folder(const std::string& p) override {
        step("make folder " + p);
        return inner_.make_folder(p);
    }
    bool remove_folder(const std::string& p) override {
        step("remove folder " + p);
        return inner_.remove_folder(p);
    }
    bool is_link(const std::string& p) override {
        ++calls;
        return inner_.is_link(p);
    }
    platform::Handle open_no_follow(const std::string& p, platform::Access a, platform::Share s) override {
        ++calls;
        return named(inner_.open_no_follow(p, a, s), p);
    }
    void read_plainly(platform::Handle h) override { inner_.read_plainly(h); }

private:
    void step(std::string what) {
        ++calls;
        steps.push_back(std::move(what));
    }
    platform::Handle named(platform::Handle h, const std::string& p) {
        if (h) names_[h] = p;
        return h;
    }

    platform::FileSystem& inner_;
    std::map<platform::Handle, std::string> names_;
};

}  // namespace kvtest
