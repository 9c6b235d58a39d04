// A FileSystem held in memory: files are byte vectors named by their DOS
// path (separators and letter case folded as DOS does, memory_paths.h).
// Fuzz targets and tests use it to run the engine and the programs without
// touching the disk. Sharing modes are not emulated; there is one process.
// An open handle keeps its file's bytes across a rename or a removal, as on
// POSIX. Folders exist once made, or as soon as a file is put below them;
// there are no links, and syncs have nothing to do.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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
    bool truncate(Handle h, std::uint64_t length) override;
    bool sync(Handle h) override;
    bool sync_folder(const std::string& dos_path) override;
    bool rename_replacing(const std::string& from, const std::string& to) override;
    bool list_folder(const std::string& dos_path, std::vector<std::string>& names) override;
    bool make_folder(const std::string& dos_path) override;
    bool remove_folder(const std::string& dos_path) override;
    bool is_link(const std::string& dos_path) override;
    Handle open_no_follow(const std::string& dos_path, Access access, Share share) override;
    // One name, folded as DOS folds it, is one file; there are no links.
    bool same_file(const std::string& dos_path_a, const std::string& dos_path_b) override;

private:
    using Bytes = std::vector<std::uint8_t>;
    struct Entry {
        std::string name;  // as first written
        std::shared_ptr<Bytes> bytes;
    };
    bool is_folder(const std::string& key) const;
    Handle open_key(const std::string& key);
    Bytes* bytes_of(Handle h);

    std::map<std::string, Entry> files_;
    std::map<std::string, std::string> folders_;  // key -> name as made
    std::map<Handle, std::shared_ptr<Bytes>> open_;
    Handle next_handle_ = 3;
    std::uint64_t size_limit_ = 64u << 20;
};

}  // namespace platform
