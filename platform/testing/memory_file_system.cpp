// The in-memory FileSystem.
#include "platform/testing/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/testing/memory_paths.h"

namespace platform {

void MemoryFileSystem::put(const std::string& dos_path, std::vector<std::uint8_t> bytes) {
    files_[memory_key(dos_path)] = Entry{memory_name(dos_path), std::make_shared<Bytes>(std::move(bytes))};
}

const std::vector<std::uint8_t>* MemoryFileSystem::get(const std::string& dos_path) const {
    auto it = files_.find(memory_key(dos_path));
    return it == files_.end() ? nullptr : it->second.bytes.get();
}

bool MemoryFileSystem::is_folder(const std::string& key) const {
    if (key.empty() || key == "/" || folders_.count(key)) return true;
    auto inside = [&](const auto& entry) { return memory_inside(entry.first, key); };
    return std::any_of(files_.begin(), files_.end(), inside) || std::any_of(folders_.begin(), folders_.end(), inside);
}

Handle MemoryFileSystem::open_key(const std::string& key) {
    auto it = files_.find(key);
    if (it == files_.end()) return 0;
    Handle h = next_handle_++;
    open_[h] = it->second.bytes;
    return h;
}

MemoryFileSystem::Bytes* MemoryFileSystem::bytes_of(Handle h) {
    auto it = open_.find(h);
    return it == open_.end() ? nullptr : it->second.get();
}

Handle MemoryFileSystem::open(const std::string& dos_path, Access, Share) { return open_key(memory_key(dos_path)); }

Handle MemoryFileSystem::open_no_follow(const std::string& dos_path, Access access, Share share) {
    return open(dos_path, access, share);
}

Handle MemoryFileSystem::create_new(const std::string& dos_path) {
    const std::string k = memory_key(dos_path);
    if (k.empty() || files_.count(k) || is_folder(k)) return 0;
    put(dos_path, {});
    return open_key(k);
}

Handle MemoryFileSystem::create_truncate(const std::string& dos_path) {
    const std::string k = memory_key(dos_path);
    if (k.empty() || is_folder(k)) return 0;
    auto it = files_.find(k);
    if (it == files_.end())
        put(dos_path, {});
    else
        it->second.bytes->clear();
    return open_key(k);
}

long MemoryFileSystem::read_at(Handle h, std::uint64_t offset, void* data, std::size_t count) {
    const Bytes* f = bytes_of(h);
    if (!f) return -1;
    if (offset >= f->size()) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, f->size() - offset));
    std::memcpy(data, f->data() + offset, n);
    return static_cast<long>(n);
}

long MemoryFileSystem::write_at(Handle h, std::uint64_t offset, const void* data, std::size_t count) {
    Bytes* f = bytes_of(h);
    if (!f) return -1;
    if (offset + count > size_limit_) return -1;
    if (f->size() < offset + count) f->resize(static_cast<std::size_t>(offset + count), 0);
    if (count) std::memcpy(f->data() + offset, data, count);
    return static_cast<long>(count);
}

long long MemoryFileSystem::size(Handle h) {
    const Bytes* f = bytes_of(h);
    return f ? static_cast<long long>(f->size()) : -1;
}

bool MemoryFileSystem::close(Handle h) { return open_.erase(h) == 1; }

bool MemoryFileSystem::remove(const std::string& dos_path) { return files_.erase(memory_key(dos_path)) == 1; }

Found MemoryFileSystem::find(const std::string& dos_path) {
    const std::string k = memory_key(dos_path);
    if (files_.count(k)) return Found::file;
    return (!k.empty() && is_folder(k)) ? Found::directory : Found::nothing;
}

bool MemoryFileSystem::truncate(Handle h, std::uint64_t length) {
    Bytes* f = bytes_of(h);
    if (!f || length > size_limit_) return false;
    f->resize(static_cast<std::size_t>(length), 0);
    return true;
}

bool MemoryFileSystem::sync(Handle h) { return bytes_of(h) != nullptr; }

bool MemoryFileSystem::sync_folder(const std::string& dos_path) { return is_folder(memory_key(dos_path)); }

bool MemoryFileSystem::rename_replacing(const std::string& from, const std::string& to) {
    const std::string a = memory_key(from), b = memory_key(to);
    auto it = files_.find(a);
    if (it == files_.end() || b.empty() || (!files_.count(b) && is_folder(b))) return false;
    if (a == b) return true;
    Entry moved{memory_name(to), it->second.bytes};
    files_.erase(it);
    files_[b] = std::move(moved);
    return true;
}

bool MemoryFileSystem::list_folder(const std::string& dos_path, std::vector<std::string>& names) {
    names.clear();
    const std::string k = memory_key(dos_path);
    if (files_.count(k) || !is_folder(k)) return false;
    // Direct entries by their own names; folders implied by deeper files by
    // the part of the deeper key below this folder.
    std::set<std::string> seen;
    auto add = [&](const std::string& key, const std::string& name) {
        if (!memory_inside(key, k)) return;
        if (memory_parent(key) == k) {
            if (seen.insert(key).second) names.push_back(name);
            return;
        }
        std::string child = key;
        while (memory_parent(child) != k) child = memory_parent(child);
        if (!folders_.count(child) && seen.insert(child).second) names.push_back(memory_name(child));
    };
    for (const auto& [key, entry] : files_) add(key, entry.name);
    for (const auto& [key, name] : folders_) add(key, name);
    return true;
}

bool MemoryFileSystem::make_folder(const std::string& dos_path) {
    const std::string k = memory_key(dos_path);
    if (k.empty() || files_.count(k) || is_folder(k)) return false;
    folders_[k] = memory_name(dos_path);
    return true;
}

bool MemoryFileSystem::remove_folder(const std::string& dos_path) {
    const std::string k = memory_key(dos_path);
    if (k.empty() || files_.count(k) || !is_folder(k)) return false;
    std::erase_if(files_, [&](const auto& e) { return memory_inside(e.first, k); });
    std::erase_if(folders_, [&](const auto& e) { return e.first == k || memory_inside(e.first, k); });
    return true;
}

bool MemoryFileSystem::is_link(const std::string&) { return false; }

bool MemoryFileSystem::same_file(const std::string& dos_path_a, const std::string& dos_path_b) {
    const std::string a = memory_key(dos_path_a);
    return a == memory_key(dos_path_b) && files_.count(a) == 1;
}

}  // namespace platform
