// The in-memory FileSystem.
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_path.h"

namespace platform {

// Each lookup in files_ goes through this folding, so "./abc" and "ABC" meet in one entry. The
// size test keeps a bare "./" from becoming empty.
std::string MemoryFileSystem::key(const std::string& dos_path) {
    std::string k = dos_to_host_syntax(dos_path);
    // "./NAME" and "NAME" are the same file.
    while (k.size() > 2 && k[0] == '.' && k[1] == '/') k.erase(0, 2);
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return k;
}

void MemoryFileSystem::put(const std::string& dos_path, std::vector<std::uint8_t> bytes) {
    files_[key(dos_path)] = std::move(bytes);
}

// The pointer aims into the map: adding other files leaves it valid, removing this one does not.
const std::vector<std::uint8_t>* MemoryFileSystem::get(const std::string& dos_path) const {
    auto it = files_.find(key(dos_path));
    return it == files_.end() ? nullptr : &it->second;
}

// The handle maps to the key, not to the bytes, so each read or write looks the file up afresh.
// Numbers only count up, and 0 means failure.
Handle MemoryFileSystem::open(const std::string& dos_path, Access, Share) {
    std::string k = key(dos_path);
    if (files_.find(k) == files_.end()) return 0;
    Handle h = next_handle_++;
    open_[h] = k;
    return h;
}

Handle MemoryFileSystem::create_new(const std::string& dos_path) {
    std::string k = key(dos_path);
    if (files_.find(k) != files_.end()) return 0;
    // Indexing the map is what creates the empty file.
    files_[k];
    Handle h = next_handle_++;
    open_[h] = k;
    return h;
}

Handle MemoryFileSystem::create_truncate(const std::string& dos_path) {
    std::string k = key(dos_path);
    // Creates a missing file or empties an existing one, also for handles already open on it.
    files_[k].clear();
    Handle h = next_handle_++;
    open_[h] = k;
    return h;
}

long MemoryFileSystem::read_at(Handle h, std::uint64_t offset, void* data, std::size_t count) {
    auto it = open_.find(h);
    if (it == open_.end()) return -1;
    const auto& f = files_[it->second];
    if (offset >= f.size()) return 0;
    // The test above keeps the subtraction from wrapping. Reading 5 bytes at offset 8 of a 10-byte
    // file gives 2.
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, f.size() - offset));
    std::memcpy(data, f.data() + offset, n);
    return static_cast<long>(n);
}

long MemoryFileSystem::write_at(Handle h, std::uint64_t offset, const void* data, std::size_t count) {
    auto it = open_.find(h);
    if (it == open_.end()) return -1;
    if (offset + count > size_limit_) return -1;
    auto& f = files_[it->second];
    // A gap is filled with zeros: 2 bytes written at offset 10 of a 4-byte file make it 12 long,
    // with bytes 4 to 9 zero.
    if (f.size() < offset + count) f.resize(static_cast<std::size_t>(offset + count), 0);
    if (count) std::memcpy(f.data() + offset, data, count);
    return static_cast<long>(count);
}

long long MemoryFileSystem::size(Handle h) {
    auto it = open_.find(h);
    if (it == open_.end()) return -1;
    return static_cast<long long>(files_[it->second].size());
}

// Closing a handle twice returns false the second time; the file itself stays.
bool MemoryFileSystem::close(Handle h) { return open_.erase(h) == 1; }

bool MemoryFileSystem::remove(const std::string& dos_path) { return files_.erase(key(dos_path)) == 1; }

Found MemoryFileSystem::find(const std::string& dos_path) {
    return files_.count(key(dos_path)) ? Found::file : Found::nothing;
}

}  // namespace platform
