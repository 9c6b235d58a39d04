// A FileSystem held in memory: files are byte vectors named by their DOS
// path (separators and letter case folded as DOS does). Fuzz targets and
// tests use it to run the engine and the programs without touching the disk.
// Sharing modes are not emulated; there is one process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace platform {

class MemoryFileSystem final : public FileSystem {
public:
    // Puts a file in place (replacing one of that name).
    void put(const std::string& dos_path, std::vector<std::uint8_t> bytes);
    // The bytes of a file, or nullptr.
    const std::vector<std::uint8_t>* get(const std::string& dos_path) const;
    // Files larger than this cannot grow further (writes fail), so a fuzzed
    // input cannot make a file grow without bound.
    void set_size_limit(std::uint64_t bytes) { size_limit_ = bytes; }

    Handle open(const std::string& dos_path, Access access, Share share) override;
    Handle create_new(const std::string& dos_path) override;
    Handle create_truncate(const std::string& dos_path) override;
    long read_at(Handle h, std::uint64_t offset, void* data, std::size_t count) override;
    long write_at(Handle h, std::uint64_t offset, const void* data, std::size_t count) override;
    long long size(Handle h) override;
    bool close(Handle h) override;
    bool remove(const std::string& dos_path) override;
    Found find(const std::string& dos_path) override;

private:
    static std::string key(const std::string& dos_path);
    std::map<std::string, std::vector<std::uint8_t>> files_;
    std::map<Handle, std::string> open_;
    Handle next_handle_ = 3;
    std::uint64_t size_limit_ = 64u << 20;
};

}  // namespace platform
