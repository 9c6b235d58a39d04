// The power-loss FileSystem.
#include "platform/testing/power_loss_file_system.h"

#include <algorithm>
#include <cstring>

#include "platform/testing/memory_paths.h"

namespace platform {

PowerLossFileSystem::PowerLossFileSystem(const PowerLossFileSystem& other) { *this = other; }

PowerLossFileSystem& PowerLossFileSystem::operator=(const PowerLossFileSystem& other) {
    if (this == &other) return *this;
    std::map<const File*, std::shared_ptr<File>> copies;
    auto copy = [&](const std::shared_ptr<File>& f) -> std::shared_ptr<File> {
        if (!f) return nullptr;
        auto& c = copies[f.get()];
        if (!c) c = std::make_shared<File>(*f);
        return c;
    };
    current_.clear();
    disk_.clear();
    open_.clear();
    for (const auto& [key, entry] : other.current_) current_[key] = Entry{entry.name, copy(entry.file), entry.folder};
    for (const auto& [key, entry] : other.disk_) disk_[key] = Entry{entry.name, copy(entry.file), entry.folder};
    for (const auto& [h, file] : other.open_) open_[h] = copy(file);
    open_names_ = other.open_names_;
    events = other.events;
    next_handle_ = other.next_handle_;
    next_folder_ = other.next_folder_;
    cut_after_ = other.cut_after_;
    changes_ = other.changes_;
    off_ = other.off_;
    fail_from_ = other.fail_from_;
    operations_ = other.operations_;
    return *this;
}

void PowerLossFileSystem::put(const std::string& dos_path, Bytes bytes) {
    const std::string k = memory_key(dos_path);
    auto file = std::make_shared<File>(File{bytes, bytes});
    for (Names* names : {&current_, &disk_}) {
        (*names)[k] = Entry{memory_name(dos_path), file};
        for (std::string f = memory_parent(k); !f.empty() && f != "/"; f = memory_parent(f))
            if (!names->count(f)) (*names)[f] = Entry{f.substr(f.rfind('/') + 1), nullptr, -1};
    }
}

void PowerLossFileSystem::put_folder(const std::string& dos_path) {
    const std::string k = memory_key(dos_path);
    for (Names* names : {&current_, &disk_}) {
        for (std::string f = k; !f.empty() && f != "/"; f = memory_parent(f))
            if (!names->count(f)) (*names)[f] = Entry{f == k ? memory_name(dos_path) : f.substr(f.rfind('/') + 1), nullptr, -1};
    }
}

void PowerLossFileSystem::put_link(const std::string& dos_path, const std::string& target) {
    const std::string k = memory_key(dos_path);
    for (Names* names : {&current_, &disk_}) (*names)[k] = Entry{memory_name(dos_path), nullptr, 0, memory_key(target)};
}

const PowerLossFileSystem::Bytes* PowerLossFileSystem::get(const std::string& dos_path) const {
    auto it = current_.find(resolve(memory_key(dos_path)));
    return (it == current_.end() || !it->second.file) ? nullptr : &it->second.file->current;
}

std::map<std::string, PowerLossFileSystem::Bytes> PowerLossFileSystem::files() const {
    std::map<std::string, Bytes> out;
    for (const auto& [key, entry] : current_)
        if (entry.file)
            out[key] = entry.file->current;
        else if (!entry.link.empty())
            out[key] = Bytes(entry.link.begin(), entry.link.end());
    return out;
}

namespace {

// The names that can be reached: an entry counts when the entry of every
// folder above it is there too.
template <typename Names>
Names reachable(const Names& names) {
    Names kept;
    for (const auto& [key, entry] : names) {
        bool found = true;
        for (std::string f = memory_parent(key); !f.empty() && f != "/"; f = memory_parent(f)) {
            auto it = names.find(f);
            if (it == names.end() || it->second.file || !it->second.link.empty()) {
                found = false;
                break;
            }
        }
        if (found) kept.emplace(key, entry);
    }
    return kept;
}

}  // namespace

void PowerLossFileSystem::power_cut() {
    Names kept = reachable(disk_);
    for (auto& [key, entry] : kept)
        if (entry.file) entry.file->current = entry.file->synced;
    disk_ = kept;
    current_ = std::move(kept);
    open_.clear();
}

void PowerLossFileSystem::cut_power_after(long n) {
    cut_after_ = n;
    changes_ = 0;
}

void PowerLossFileSystem::power_on() {
    off_ = false;
    cut_after_ = -1;
    changes_ = 0;
}

bool PowerLossFileSystem::step() {
    ++operations_;
    return !(fail_from_ > 0 && operations_ >= fail_from_);
}

bool PowerLossFileSystem::change() {
    if (off_) return false;
    if (cut_after_ >= 0 && changes_ >= cut_after_) {
        power_cut();
        off_ = true;
        return false;
    }
    ++changes_;
    return true;
}

bool PowerLossFileSystem::is_folder(const Names& names, const std::string& key) const {
    if (key.empty() || key == "/") return true;
    auto it = names.find(key);
    return it != names.end() && !it->second.file && it->second.link.empty();
}

std::string PowerLossFileSystem::resolve(const std::string& key) const {
    auto it = current_.find(key);
    return it == current_.end() || it->second.link.empty() ? key : it->second.link;
}

bool PowerLossFileSystem::is_link_key(const std::string& key) const {
    auto it = current_.find(key);
    return it != current_.end() && !it->second.link.empty();
}

Handle PowerLossFileSystem::open_key(const std::string& key) {
    auto it = current_.find(key);
    if (it == current_.end() || !it->second.file) return 0;
    Handle h = next_handle_++;
    open_[h] = it->second.file;
    open_names_[h] = key;
    return h;
}

PowerLossFileSystem::File* PowerLossFileSystem::file_of(Handle h) {
    if (off_) return nullptr;
    auto it = open_.find(h);
    return it == open_.end() ? nullptr : it->second.get();
}

Handle PowerLossFileSystem::open(const std::string& dos_path, Access, Share) {
    return !step() || off_ ? 0 : open_key(resolve(memory_key(dos_path)));
}

Handle PowerLossFileSystem::open_no_follow(const std::string& dos_path, Access, Share) {
    const std::string k = memory_key(dos_path);
    return !step() || off_ || is_link_key(k) ? 0 : open_key(k);
}

Handle PowerLossFileSystem::create_new(const std::string& dos_path) {
    const std::string k = memory_key(dos_path);
    if (!step() || off_ || k.empty() || current_.count(k) || !is_folder(current_, memory_parent(k))) return 0;
    if (!change()) return 0;
    current_[k] = Entry{memory_name(dos_path), std::make_shared<File>()};
    events.push_back("create " + k);
    return open_key(k);
}

Handle PowerLossFileSystem::create_truncate(const std::string& dos_path) {
    if (!step()) return 0;
    const std::string k = resolve(memory_key(dos_path));
    if (off_ || k.empty() || is_folder(current_, k) || is_link_key(k) || !is_folder(current_, memory_parent(k)))
        return 0;
    if (!change()) return 0;
    auto it = current_.find(k);
    if (it == current_.end()) {
        current_[k] = Entry{memory_name(dos_path), std::make_shared<File>()};
        events.push_back("create " + k);
    } else {
        it->second.file->current.clear();
        events.push_back("truncate " + k);
    }
    return open_key(k);
}

long PowerLossFileSystem::read_at(Handle h, std::uint64_t offset, void* data, std::size_t count) {
    const File* f = step() ? file_of(h) : nullptr;
    if (!f) return -1;
    if (offset >= f->current.size()) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, f->current.size() - offset));
    std::memcpy(data, f->current.data() + offset, n);
    return static_cast<long>(n);
}

long PowerLossFileSystem::write_at(Handle h, std::uint64_t offset, const void* data, std::size_t count) {
    if (!step() || !file_of(h) || !change()) return -1;
    Bytes& b = file_of(h)->current;
    if (b.size() < offset + count) b.resize(static_cast<std::size_t>(offset + count), 0);
    if (count) std::memcpy(b.data() + offset, data, count);
    events.push_back("write " + open_names_[h]);
    return static_cast<long>(count);
}

long long PowerLossFileSystem::size(Handle h) {
    const File* f = step() ? file_of(h) : nullptr;
    return f ? static_cast<long long>(f->current.size()) : -1;
}

bool PowerLossFileSystem::close(Handle h) {
    const bool ok = step();
    if (off_) return false;
    return open_.erase(h) == 1 && ok;
}

bool PowerLossFileSystem::remove(const std::string& dos_path) {
    if (!step()) return false;
    const std::string k = memory_key(dos_path);
    auto it = current_.find(k);
    if (off_ || it == current_.end() || (!it->second.file && it->second.link.empty()) || !change()) return false;
    const bool link = !it->second.link.empty();
    current_.erase(it);
    if (!link) events.push_back("remove " + k);
    return true;
}

Found PowerLossFileSystem::find(const std::string& dos_path) {
    if (!step() || off_) return Found::nothing;
    const std::string k = resolve(memory_key(dos_path));
    if (k.empty()) return Found::directory;
    auto it = current_.find(k);
    if (it == current_.end() || !it->second.link.empty()) return Found::nothing;
    return it->second.file ? Found::file : Found::directory;
}

bool PowerLossFileSystem::truncate(Handle h, std::uint64_t length) {
    if (!step() || !file_of(h) || !change()) return false;
    file_of(h)->current.resize(static_cast<std::size_t>(length), 0);
    events.push_back("truncate " + open_names_[h]);
    return true;
}

bool PowerLossFileSystem::sync(Handle h) {
    if (!step() || !file_of(h) || !change()) return false;
    File* f = file_of(h);
    f->synced = f->current;
    events.push_back("sync " + open_names_[h]);
    return true;
}

bool PowerLossFileSystem::sync_folder(const std::string& dos_path) {
    const std::string k = memory_key(dos_path);
    if (!step() || off_ || !is_folder(current_, k) || !change()) return false;
    // A folder that is gone (or made anew) under its name takes what the
    // disk held in it along.
    for (const auto& [key, entry] : Names(disk_)) {
        if (memory_parent(key) != k || entry.file || !entry.link.empty()) continue;
        auto now = current_.find(key);
        if (now == current_.end() || now->second.file || !now->second.link.empty() ||
            now->second.folder != entry.folder) {
            const std::string& gone = key;  // a lambda may not capture a structured binding
            std::erase_if(disk_, [&gone](const auto& e) { return memory_inside(e.first, gone); });
        }
    }
    std::erase_if(disk_, [&](const auto& e) { return memory_parent(e.first) == k; });
    for (const auto& [key, entry] : current_)
        if (memory_parent(key) == k) disk_[key] = entry;
    events.push_back("sync folder " + k);
    return true;
}

bool PowerLossFileSystem::rename_replacing(const std::string& from, const std::string& to) {
    if (!step()) return false;
    const std::string a = memory_key(from), b = memory_key(to);
    auto it = current_.find(a);
    if (off_ || it == current_.end() || !it->second.file || b.empty() || is_folder(current_, b) ||
        !is_folder(current_, memory_parent(b)))
        return false;
    if (!change()) return false;
    events.push_back("rename " + a + " " + b);
    if (a == b) return true;
    Entry moved{memory_name(to), it->second.file};
    current_.erase(it);
    current_[b] = std::move(moved);
    return true;
}

bool PowerLossFileSystem::list_folder(const std::string& dos_path, std::vector<std::string>& names) {
    names.clear();
    const std::string k = resolve(memory_key(dos_path));
    if (!step() || off_ || !is_folder(current_, k)) return false;
    for (const auto& [key, entry] : current_)
        if (memory_parent(key) == k) names.push_back(entry.name);
    return true;
}

bool PowerLossFileSystem::make_folder(const std::string& dos_path) {
    const std::string k = memory_key(dos_path);
    if (!step() || off_ || k.empty() || current_.count(k) || !is_folder(current_, memory_parent(k)) || !change())
        return false;
    current_[k] = Entry{memory_name(dos_path), nullptr, next_folder_++};
    events.push_back("create folder " + k);
    return true;
}

bool PowerLossFileSystem::remove_folder(const std::string& dos_path) {
    const std::string k = memory_key(dos_path);
    if (!step() || off_ || k.empty() || k == "/" || !is_folder(current_, k) || !change()) return false;
    std::erase_if(current_, [&](const auto& e) { return e.first == k || memory_inside(e.first, k); });
    events.push_back("remove folder " + k);
    return true;
}

bool PowerLossFileSystem::is_link(const std::string& dos_path) {
    return step() && !off_ && is_link_key(memory_key(dos_path));
}

bool PowerLossFileSystem::same_file(const std::string& dos_path_a, const std::string& dos_path_b) {
    const std::string a = memory_key(dos_path_a);
    if (off_ || a != memory_key(dos_path_b)) return false;
    auto it = current_.find(a);
    return it != current_.end() && it->second.file != nullptr;
}

}  // namespace platform
