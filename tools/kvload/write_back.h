// The file layer kvload builds a database on in its work folder: writes are
// kept in memory in blocks of 64 KiB and reach the layer below in runs of
// consecutive blocks, when a file is closed, synced or cut, when what is
// kept passes a bound, or when flushed. Reads see what was written. The
// files it leaves are the bytes the writes gave, as if each had been made
// at once; only the number and size of the writes below differ. One handle
// per file is assumed (the engine opens each file of a database once).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tools {

class WriteBackFileSystem final : public platform::FileSystem {
public:
    // Keeps at most about `bound` bytes of written blocks before writing
    // them out.
    explicit WriteBackFileSystem(platform::FileSystem& base, std::size_t bound = std::size_t(32) << 20);
    ~WriteBackFileSystem() override;
    WriteBackFileSystem(const WriteBackFileSystem&) = delete;
    WriteBackFileSystem& operator=(const WriteBackFileSystem&) = delete;

    // Writes out everything kept; false when a write below failed (every
    // later call of the file then fails too).
    bool flush();

    platform::Handle open(const std::string& dos_path, platform::Access access, platform::Share share) override;
    platform::Handle create_new(const std::string& dos_path) override;
    platform::Handle create_truncate(const std::string& dos_path) override;
    long read_at(platform::Handle h, std::uint64_t offset, void* data, std::size_t count) override;
    long write_at(platform::Handle h, std::uint64_t offset, const void* data, std::size_t count) override;
    long long size(platform::Handle h) override;
    bool close(platform::Handle h) override;
    bool remove(const std::string& dos_path) override;
    platform::Found find(const std::string& dos_path) override;
    bool truncate(platform::Handle h, std::uint64_t length) override;
    bool sync(platform::Handle h) override;
    bool sync_folder(const std::string& dos_path) override;
    bool rename_replacing(const std::string& from, const std::string& to) override;
    bool list_folder(const std::string& dos_path, std::vector<std::string>& names) override;
    bool make_folder(const std::string& dos_path) override;
    bool remove_folder(const std::string& dos_path) override;
    bool is_link(const std::string& dos_path) override;
    platform::Handle open_no_follow(const std::string& dos_path, platform::Access access,
                                    platform::Share share) override;
    void read_plainly(platform::Handle h) override { base_.read_plainly(h); }

    static constexpr std::size_t kBlock = std::size_t(64) << 10;

private:
    struct File {
        long long size = -1;  // as the writes left it; -1 until asked below
        std::map<std::uint64_t, std::vector<std::uint8_t>> blocks;  // by block number, all written to
        bool failed = false;
        // The block used last (most writes and reads fall in it).
        std::uint64_t last_number = 0;
        std::vector<std::uint8_t>* last = nullptr;
        std::vector<std::uint8_t>* block(std::uint64_t number) {
            if (last && last_number == number) return last;
            auto it = blocks.find(number);
            if (it == blocks.end()) return nullptr;
            last_number = number;
            return last = &it->second;
        }
    };
    File* file(platform::Handle h);
    platform::Handle track(platform::Handle h);
    bool write_out(platform::Handle h, File& f);
    bool write_all();

    platform::FileSystem& base_;
    std::size_t bound_;
    std::size_t kept_ = 0;
    std::map<platform::Handle, File> files_;
};

}  // namespace tools
