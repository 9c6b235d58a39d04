// The deferred writes of a change, its undo journal, the commit and the roll
// back of a change a kill cut off.
#include "tools/base/change_journal.h"

#include <algorithm>
#include <cstring>

#include "tools/base/common.h"

namespace tools {

namespace {

// A journal starts with kMagic and ends with kEnd, so one whose writing was cut short fails
// decode.
constexpr char kMagic[8] = {'K', 'V', 'C', 'H', 'J', 'N', 'L', '1'};
constexpr char kEnd[4] = {'E', 'N', 'D', '.'};

// Gives the key under which files_ and held_ know a path, so that spellings of one file share one
// state: "db\a.dat" and "./DB/A.DAT" both become "DB/A.DAT". Letters outside a to z stay as they
// are.
std::string fold(const std::string& path) {
    std::string k = path;
    for (char& ch : k) {
        if (ch == '\\') ch = '/';
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    // "./NAME" and "NAME" are the same file.
    while (k.size() > 2 && k[0] == '.' && k[1] == '/') k.erase(0, 2);
    if (k == ".") k.clear();
    return k;
}

std::string last_name(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Keeps the separator: "DB/A.DAT" gives "DB/", and a bare name gives an empty string.
std::string folder_of(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// Journal names are compared in this form with the set of names a roll back may touch, so both
// sides must go through it.
std::string upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

std::string shown(const std::string& folder) { return folder.empty() ? "." : folder; }

std::string sync_path(const std::string& folder) { return folder.empty() ? "." : folder; }

// The hook hears of a step before the step is carried out, so a hook that stops the run there
// leaves that step undone.
void step(const ChangeStepHook& hook, const std::string& what) {
    if (hook) hook(what);
}

// A short write goes on from where it ended. A result of 0 counts as failure, since the loop would
// otherwise never finish.
bool write_all(platform::FileSystem& fs, platform::Handle h, std::uint64_t offset, const std::uint8_t* data,
               std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t chunk = std::min<std::size_t>(n - done, 1u << 20);
        const long put = fs.write_at(h, offset + done, data + done, chunk);
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Reads up to n bytes at offset; `out` gets what the file holds there.
bool read_some(platform::FileSystem& fs, platform::Handle h, std::uint64_t offset, std::size_t n,
               std::vector<std::uint8_t>& out) {
    // Reaching the end of the file is not a failure: 100 bytes asked of a file with 60 left give
    // true and 60 bytes. Callers that need them all must compare out.size().
    out.assign(n, 0);
    std::size_t done = 0;
    while (done < n) {
        const long got = fs.read_at(h, offset + done, out.data() + done, n - done);
        if (got < 0) return false;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return true;
}

// Lowest byte first, whatever the machine's own order, which is how Reader::get puts numbers
// together again.
void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads the journal with every length checked. After a read past the end `ok` stays false and the
// result is zero or empty, so decode may read several fields before it looks at `ok`.
struct Reader {
    const std::vector<std::uint8_t>& b;
    std::size_t at = 0;
    bool ok = true;
    std::uint64_t get(int bytes) {
        if (at + static_cast<std::size_t>(bytes) > b.size()) {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= std::uint64_t(b[at + static_cast<std::size_t>(i)]) << (8 * i);
        at += static_cast<std::size_t>(bytes);
        return v;
    }
    std::vector<std::uint8_t> take(std::uint64_t n) {
        // Compares with what is left instead of adding n to `at`, because a huge n from the file
        // could wrap the sum round and pass.
        if (n > b.size() - std::min(at, b.size())) {
            ok = false;
            return {};
        }
        std::vector<std::uint8_t> out(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        at += static_cast<std::size_t>(n);
        return out;
    }
};

// One region of a file in the journal.
struct Region {
    // A range of one file. The journal keeps the old bytes, to put back, but of the new ones just
    // the hash, which is enough for a roll back to recognise them.
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t new_hash = 0;
    std::vector<std::uint8_t> old_bytes;  // the part below the old size
    std::vector<std::uint8_t> new_bytes;  // only while committing
};

// One file's state before and after the change. The two flags tell the cases apart: both set is a
// rewritten file, old alone a removed one, new alone a created one.
struct JournalFile {
    std::string name;
    bool old_exists = false;
    std::uint64_t old_size = 0;
    bool new_exists = false;
    std::uint64_t new_size = 0;
    std::vector<Region> regions;
};

// Writes magic, file count, files with their regions, hash and end mark. new_bytes are left out,
// so the journal grows with the old bytes replaced and not with the new ones. Any change of layout
// must be made in decode as well.
std::vector<std::uint8_t> encode(const std::vector<JournalFile>& files) {
    std::vector<std::uint8_t> b(kMagic, kMagic + sizeof kMagic);
    put32(b, static_cast<std::uint32_t>(files.size()));
    for (const JournalFile& f : files) {
        put32(b, static_cast<std::uint32_t>(f.name.size()));
        b.insert(b.end(), f.name.begin(), f.name.end());
        // Bit 0 is old_exists and bit 1 new_exists: 3 for a rewritten file, 1 for a removed one, 2
        // for a created one.
        b.push_back(static_cast<std::uint8_t>((f.old_exists ? 1 : 0) | (f.new_exists ? 2 : 0)));
        put64(b, f.old_size);
        put64(b, f.new_size);
        put32(b, static_cast<std::uint32_t>(f.regions.size()));
        for (const Region& r : f.regions) {
            put64(b, r.offset);
            put64(b, r.length);
            put64(b, r.new_hash);
            put64(b, r.old_bytes.size());
            b.insert(b.end(), r.old_bytes.begin(), r.old_bytes.end());
        }
    }
    // The hash covers everything before it, magic included. With the end mark it makes the 12-byte
    // tail that decode cuts off.
    put64(b, bytes_hash(b.data(), b.size()));
    b.insert(b.end(), kEnd, kEnd + sizeof kEnd);
    return b;
}

// False when the bytes are not a complete journal.
bool decode(const std::vector<std::uint8_t>& b, std::vector<JournalFile>& files) {
    // The shortest input let through is 20 bytes, magic plus tail, so the subtractions below
    // cannot wrap.
    if (b.size() < sizeof kMagic + 12 || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0 ||
        std::memcmp(b.data() + b.size() - 4, kEnd, 4) != 0)
        return false;
    const std::size_t body = b.size() - 12;
    Reader tail{b, body};
    // The hash is checked before any count or length is used, so a damaged journal is turned down
    // before `files` is filled.
    if (tail.get(8) != bytes_hash(b.data(), body)) return false;
    Reader r{b, sizeof kMagic};
    const std::uint64_t count = r.get(4);
    for (std::uint64_t i = 0; i < count && r.ok; ++i) {
        JournalFile f;
        const std::vector<std::uint8_t> name = r.take(r.get(4));
        f.name.assign(name.begin(), name.end());
        const std::uint64_t flags = r.get(1);
        f.old_exists = flags & 1;
        f.new_exists = flags & 2;
        f.old_size = r.get(8);
        f.new_size = r.get(8);
        const std::uint64_t regions = r.get(4);
        for (std::uint64_t j = 0; j < regions && r.ok; ++j) {
            Region g;
            g.offset = r.get(8);
            g.length = r.get(8);
            g.new_hash = r.get(8);
            g.old_bytes = r.take(r.get(8));
            f.regions.push_back(std::move(g));
        }
        files.push_back(std::move(f));
    }
    // The entries must end exactly where the hash begins; bytes left over make the journal invalid
    // too.
    return r.ok && r.at == body;
}

// How much of a range lies inside a file of the given size: offset 8,000 and length 4,000 in
// 10,000 bytes give 2,000, and an offset at or past the end gives 0.
std::uint64_t clip(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset >= size ? 0 : std::min(length, size - offset);
}

}  // namespace

// The 64-bit FNV-1a hash. No bytes give the start value, which commit stores for a region that has
// no new bytes. Its results are kept in journals, so a change here makes existing ones unreadable.
std::uint64_t bytes_hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

// A missing file is a valid answer: true, with exists false and hash 0. False means that the path
// is something other than a file, or that its bytes could not all be read.
bool file_hash(platform::FileSystem& fs, const std::string& path, std::uint64_t& hash, bool& exists) {
    exists = fs.find(path) == platform::Found::file;
    hash = 0;
    if (!exists) return fs.find(path) == platform::Found::nothing;
    const platform::Handle h = fs.open_no_follow(path, platform::Access::read, platform::Share::none);
    if (!h) return false;
    const long long size = fs.size(h);
    std::vector<std::uint8_t> bytes;
    const bool ok = size >= 0 && read_some(fs, h, 0, static_cast<std::size_t>(size), bytes) &&
                    bytes.size() == static_cast<std::size_t>(size);
    fs.close(h);
    if (ok) hash = bytes_hash(bytes.data(), bytes.size());
    return ok;
}

// ------------------------------------------------------------ deferred writes

ChangeFileSystem::ChangeFileSystem(platform::FileSystem& base, std::string folder)
    : base_(base), folder_(std::move(folder)) {}

// Closes the base handles this layer opened itself; those passed to serve_held stay open for their
// owner.
ChangeFileSystem::~ChangeFileSystem() {
    for (auto& [h, o] : open_)
        if (o.owned && o.inner) base_.close(o.inner);
}

// From now on opens of this path use the given handle instead of opening the file a second time.
// The layer does not close it, so it must stay valid as long as the layer uses it.
void ChangeFileSystem::serve_held(const std::string& path, platform::Handle handle) { held_[fold(path)] = handle; }

// Removals, truncations and creations count as changes too, even where no block was written.
bool ChangeFileSystem::changed() const {
    for (const auto& [k, f] : files_)
        if (f->touched) return true;
    return false;
}

std::vector<std::string> ChangeFileSystem::changed_files() const {
    std::vector<std::string> names;
    for (const auto& [k, f] : files_)
        if (f->touched) names.push_back(f->name);
    return names;
}

// The File lives behind a unique_ptr, so the pointers kept in open handles stay good while files_
// grows. A new entry has just its path and name; the caller must fill in what the base holds.
ChangeFileSystem::File* ChangeFileSystem::file_for(const std::string& path, bool create) {
    const std::string k = fold(path);
    auto it = files_.find(k);
    if (it != files_.end()) return it->second.get();
    if (!create) return nullptr;
    auto f = std::make_unique<File>();
    f->path = path;
    f->name = last_name(path);
    File* raw = f.get();
    files_.emplace(k, std::move(f));
    return raw;
}

platform::Handle ChangeFileSystem::open(const std::string& p, platform::Access a, platform::Share s) {
    const std::string k = fold(p);
    File* f = file_for(p, false);
    Open o;
    // A held file is looked up first, as opening it again could clash with the handle its owner
    // has.
    if (auto held = held_.find(k); held != held_.end()) {
        if (!f) {
            f = file_for(p, true);
            f->base_exists = true;
            const long long n = base_.size(held->second);
            f->base_size = n < 0 ? 0 : static_cast<std::uint64_t>(n);
            f->base_visible = f->base_size;
            f->size = f->base_size;
        }
        if (!f->exists) return 0;
        o.inner = held->second;
        o.owned = false;
    } else if (f) {
        if (!f->exists) return 0;
        // The base is needed just while some of its bytes still show through. A file created or
        // emptied in this change lives wholly in memory, and may not exist on the base at all, so
        // it opens without an inner handle.
        if (f->base_visible > 0) {
            o.inner = base_.open(p, a, s);
            if (!o.inner) return 0;
        }
    } else {
        o.inner = base_.open(p, a, s);
        if (!o.inner) return 0;
        const long long n = base_.size(o.inner);
        if (n < 0) {
            base_.close(o.inner);
            return 0;
        }
        // The entry is made after the base open and size have worked, so a failed open leaves no
        // state behind. base_size stays the size on disk, base_visible is how much of that still
        // shows, and size is what callers see.
        f = file_for(p, true);
        f->base_exists = true;
        f->base_size = static_cast<std::uint64_t>(n);
        f->base_visible = f->base_size;
        f->size = f->base_size;
    }
    o.file = f;
    const platform::Handle h = next_++;
    open_[h] = o;
    return h;
}

platform::Handle ChangeFileSystem::create_new(const std::string& p) {
    File* f = file_for(p, false);
    // A file removed earlier in this change may be created again. Its base_exists and base_size
    // stay, so commit still journals the old contents.
    if (f && f->exists) return 0;
    if (!f) {
        if (base_.find(p) != platform::Found::nothing) return 0;
        f = file_for(p, true);
    }
    f->exists = true;
    f->size = 0;
    // Hides every old byte, so that blocks nobody writes read as zeros and not as the former
    // contents.
    f->base_visible = 0;
    f->dirty.clear();
    f->touched = true;
    Open o;
    o.file = f;
    const platform::Handle h = next_++;
    open_[h] = o;
    return h;
}

platform::Handle ChangeFileSystem::create_truncate(const std::string& p) {
    File* f = file_for(p, false);
    if (!f) {
        const platform::Found found = base_.find(p);
        if (found == platform::Found::directory) return 0;
        f = file_for(p, true);
        if (found == platform::Found::file) {
            // The file on disk is opened just to learn its size, which commit needs to save the
            // old bytes; it is not cut here.
            const platform::Handle h = base_.open(p, platform::Access::read, platform::Share::none);
            if (!h) {
                // Forgets the entry made above, which would otherwise answer for a file whose size
                // is unknown.
                files_.erase(fold(p));
                return 0;
            }
            const long long n = base_.size(h);
            base_.close(h);
            f->base_exists = true;
            f->base_size = n < 0 ? 0 : static_cast<std::uint64_t>(n);
        }
    }
    f->exists = true;
    f->size = 0;
    f->base_visible = 0;
    f->dirty.clear();
    f->touched = true;
    Open o;
    o.file = f;
    const platform::Handle h = next_++;
    open_[h] = o;
    return h;
}

// Gives a whole block as the change sees it: the written copy if there is one, else the base's
// bytes with those past base_visible as zeros. `out` is kBlock bytes long on success, even at the
// end of the file.
bool ChangeFileSystem::block(Open& o, std::uint64_t index, std::vector<std::uint8_t>& out, bool& ok) {
    File& f = *o.file;
    ok = true;
    if (auto d = f.dirty.find(index); d != f.dirty.end()) {
        out = d->second;
        return true;
    }
    out.assign(kBlock, 0);
    const std::uint64_t start = index * kBlock;
    if (start >= f.base_visible) return true;
    if (auto c = f.clean.find(index); c == f.clean.end()) {
        std::vector<std::uint8_t> got;
        // Reads up to base_size and not base_visible: the cache keeps the block as the disk has
        // it, and the hidden part is blanked in the copy below. discard can then show the bytes
        // again without another read.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, f.base_size - start));
        if (!o.inner || !read_some(base_, o.inner, start, want, got)) {
            ok = false;
            return false;
        }
        got.resize(kBlock, 0);
        f.clean.emplace(index, std::move(got));
    }
    out = f.clean[index];
    const std::uint64_t visible = f.base_visible - start;
    // In a file cut to 100 bytes, block 0 keeps its first 100 bytes and the rest become zeros.
    if (visible < kBlock) std::fill(out.begin() + static_cast<long>(visible), out.end(), 0);
    return true;
}

long ChangeFileSystem::read_at(platform::Handle h, std::uint64_t offset, void* data, std::size_t count) {
    auto it = open_.find(h);
    if (it == open_.end()) return -1;
    File& f = *it->second.file;
    if (offset >= f.size) return 0;
    // Cut to the file's logical size, which unwritten changes may have moved away from the size on
    // disk.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, f.size - offset));
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    std::vector<std::uint8_t> b;
    while (done < n) {
        const std::uint64_t at = offset + done;
        const std::uint64_t index = at / kBlock;
        const std::size_t in = static_cast<std::size_t>(at % kBlock);
        // Each round stops at a block end: a read starting 10 bytes before one takes 10 bytes,
        // then goes on at the start of the next block.
        const std::size_t take = std::min(n - done, kBlock - in);
        bool ok = true;
        if (!block(it->second, index, b, ok)) return -1;
        std::memcpy(out + done, b.data() + in, take);
        done += take;
    }
    return static_cast<long>(n);
}

long ChangeFileSystem::write_at(platform::Handle h, std::uint64_t offset, const void* data, std::size_t count) {
    auto it = open_.find(h);
    if (it == open_.end() || (stop_ && stop_())) return -1;
    File& f = *it->second.file;
    // Writes are accepted for files directly in the database folder. The "N" makes both sides full
    // paths, which fold can bring to one form: it leaves "./" alone, but turns "./N" into "N", the
    // same as for an empty folder.
    if (fold(folder_of(f.path) + "N") != fold(directory_prefix(folder_) + "N")) return -1;
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    std::vector<std::uint8_t> b;
    while (done < count) {
        const std::uint64_t at = offset + done;
        const std::uint64_t index = at / kBlock;
        const std::size_t from = static_cast<std::size_t>(at % kBlock);
        const std::size_t take = std::min(count - done, kBlock - from);
        bool ok = true;
        // The block is fetched whole before it is patched, so the bytes around a short write
        // survive when the block is later written out.
        if (!block(it->second, index, b, ok)) return -1;
        std::memcpy(b.data() + from, in + done, take);
        f.dirty[index] = b;
        f.clean.erase(index);
        done += take;
    }
    // A write past the end grows the file, and the gap reads as zeros because block() finds
    // nothing visible there. A write inside the file leaves the size alone.
    f.size = std::max<std::uint64_t>(f.size, offset + count);
    f.touched = true;
    return static_cast<long>(count);
}

long long ChangeFileSystem::size(platform::Handle h) {
    auto it = open_.find(h);
    return it == open_.end() ? -1 : static_cast<long long>(it->second.file->size);
}

bool ChangeFileSystem::close(platform::Handle h) {
    auto it = open_.find(h);
    if (it == open_.end()) return false;
    if (it->second.owned && it->second.inner) base_.close(it->second.inner);
    open_.erase(it);
    return true;
}

// Nothing is deleted on the base until commit. The size on disk is noted here because commit must
// save all the old bytes in the journal before the file goes.
bool ChangeFileSystem::remove(const std::string& p) {
    File* f = file_for(p, false);
    if (!f) {
        if (base_.find(p) != platform::Found::file) return false;
        const platform::Handle h = base_.open(p, platform::Access::read, platform::Share::none);
        if (!h) return false;
        const long long n = base_.size(h);
        base_.close(h);
        f = file_for(p, true);
        f->base_exists = true;
        f->base_size = n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    // Removing a file for the second time in one change fails, as it would on a disk.
    if (!f->exists) return false;
    f->exists = false;
    f->size = 0;
    f->base_visible = 0;
    f->dirty.clear();
    f->touched = true;
    return true;
}

// What the change did to a file outranks the base: one removed here is missing although the disk
// still has it.
platform::Found ChangeFileSystem::find(const std::string& p) {
    if (File* f = file_for(p, false)) return f->exists ? platform::Found::file : platform::Found::nothing;
    return base_.find(p);
}

// Growing just moves the size. Cutting must also drop or blank what lay past the cut: 10,000 bytes
// cut to 100 and grown to 500 read as zeros from 100 on.
bool ChangeFileSystem::truncate(platform::Handle h, std::uint64_t length) {
    auto it = open_.find(h);
    if (it == open_.end() || (stop_ && stop_())) return false;
    File& f = *it->second.file;
    if (length < f.size) {
        // Bytes past the cut read as zeros if the file grows again.
        const std::uint64_t first = length / kBlock;
        for (auto d = f.dirty.lower_bound(first); d != f.dirty.end();) {
            // A cut exactly on a block end removes the block that starts there; a cut inside a
            // block keeps it and blanks its tail.
            if (d->first * kBlock >= length) {
                d = f.dirty.erase(d);
            } else {
                const std::size_t keep = static_cast<std::size_t>(length - d->first * kBlock);
                std::fill(d->second.begin() + static_cast<long>(keep), d->second.end(), 0);
                ++d;
            }
        }
        // Growing the file later does not raise this again, which keeps the bytes that were cut
        // off hidden.
        f.base_visible = std::min(f.base_visible, length);
    }
    f.size = length;
    f.touched = true;
    return true;
}

// Only checks the handle, since nothing has reached the disk yet; the real syncs are made by
// commit.
bool ChangeFileSystem::sync(platform::Handle h) { return open_.count(h) != 0; }

bool ChangeFileSystem::sync_folder(const std::string&) { return true; }

// Refused, as are making and removing folders: the journal can describe files written, created or
// removed, but has no entry for these.
bool ChangeFileSystem::rename_replacing(const std::string&, const std::string&) { return false; }

// The names come from the base alone, so files created or removed in this change show up there
// after commit.
bool ChangeFileSystem::list_folder(const std::string& p, std::vector<std::string>& names) {
    return base_.list_folder(p, names);
}

bool ChangeFileSystem::make_folder(const std::string&) { return false; }

bool ChangeFileSystem::remove_folder(const std::string&) { return false; }

// A path the layer already has a state for is answered as a plain file, without asking the base.
bool ChangeFileSystem::is_link(const std::string& p) { return !file_for(p, false) && base_.is_link(p); }

platform::Handle ChangeFileSystem::open_no_follow(const std::string& p, platform::Access a, platform::Share s) {
    return is_link(p) ? 0 : open(p, a, s);
}

// Takes every file back to the sizes the base has. The clean blocks stay, because they were read
// from the disk and not written by the change.
void ChangeFileSystem::discard() {
    for (auto& [k, f] : files_) {
        f->dirty.clear();
        f->touched = false;
        f->exists = true;
        f->size = f->base_size;
        f->base_visible = f->base_size;
        if (!f->base_exists) f->exists = false;
    }
    // Files that never existed are forgotten so that they look missing again.
    for (auto it = files_.begin(); it != files_.end();) {
        // Erasing frees the File that open handles point to. commit calls this with no handle
        // open.
        if (!it->second->base_exists) it = files_.erase(it);
        else ++it;
    }
}

// ------------------------------------------------------------ commit

bool ChangeFileSystem::commit(std::string& error, const ChangeStepHook& hook) {
    // The order below is what makes the change whole or undone: collect old and new bytes without
    // writing, put the journal on the disk, write the files, then remove the journal. Until that
    // removal a stop at any point can be taken back.
    if (!open_.empty()) {
        error = "the change cannot be written while files are open; nothing changed";
        return false;
    }
    std::vector<JournalFile> journal;
    std::vector<File*> touched;
    std::set<std::string> names;
    for (auto& [k, fp] : files_) {
        File& f = *fp;
        if (!f.touched) continue;
        // Checked again because creating, removing and truncating do not pass the test in
        // write_at. The journal stores bare names, so a roll back would look for an outside file
        // in the wrong folder.
        if (fold(folder_of(f.path) + "N") != fold(directory_prefix(folder_) + "N")) {
            error = "the change writes " + f.path + ", outside the database folder; nothing changed";
            return false;
        }
        JournalFile j;
        j.name = f.name;
        j.old_exists = f.base_exists;
        j.old_size = f.base_exists ? f.base_size : 0;
        j.new_exists = f.exists;
        j.new_size = f.exists ? f.size : 0;
        // Every block whose bytes differ from the file on disk: the written
        // ones, and those whose old bytes a cut hid.
        std::set<std::uint64_t> blocks;
        for (const auto& [b, bytes] : f.dirty)
            if (b * kBlock < j.new_size) blocks.insert(b);
        // With 10,000 bytes cut to 100 and grown to 500, no block need be dirty, yet the disk
        // still holds old bytes from 100 to 499. Adding these blocks gets the zeros written.
        if (f.exists && f.base_visible < f.base_size)
            for (std::uint64_t b = f.base_visible / kBlock; b * kBlock < std::min(f.base_size, j.new_size); ++b)
                blocks.insert(b);
        platform::Handle old = 0;
        if (f.base_exists) {
            auto held = held_.find(fold(f.path));
            old = held != held_.end() ? held->second : base_.open(f.path, platform::Access::read, platform::Share::none);
            if (!old) {
                error = "cannot read " + f.path + "; nothing changed";
                return false;
            }
        }
        bool ok = true;
        // Lets block() read through the handle opened for the old contents, as no caller's handle
        // is open now.
        Open view{&f, old, false};
        for (auto b = blocks.begin(); b != blocks.end() && ok;) {
            std::uint64_t first = *b, last = *b;
            // Neighbouring blocks join into one region of at most 2,048 blocks: blocks 3, 4, 5 and
            // 9 make two regions, 3 to 5 and 9.
            for (++b; b != blocks.end() && *b == last + 1 && (last - first) < 2047; ++b) last = *b;
            Region r;
            r.offset = first * kBlock;
            // The last region ends at the new size and not at the block's end, so no padding is
            // written past the file.
            r.length = std::min<std::uint64_t>((last + 1) * kBlock, j.new_size) - r.offset;
            std::vector<std::uint8_t> part;
            for (std::uint64_t i = first; i <= last && ok; ++i) {
                bool fine = true;
                if (!block(view, i, part, fine)) ok = false;
                r.new_bytes.insert(r.new_bytes.end(), part.begin(), part.end());
            }
            r.new_bytes.resize(static_cast<std::size_t>(r.length));
            r.new_hash = bytes_hash(r.new_bytes.data(), r.new_bytes.size());
            // Bytes past the old size have nothing to save: a region from 0 to 3,000 in a file
            // that had 1,000 bytes stores 1,000 old ones.
            const std::uint64_t below = clip(r.offset, r.length, j.old_size);
            if (ok && below && !read_some(base_, old, r.offset, static_cast<std::size_t>(below), r.old_bytes))
                ok = false;
            if (r.old_bytes.size() != below) ok = false;
            j.regions.push_back(std::move(r));
        }
        // A file cut shorter, or removed: the old bytes past its new end.
        if (ok && j.old_exists && j.new_size < j.old_size) {
            // Going from 10,000 to 6,000 bytes gives a region at 6,000 with length 4,000 and no
            // new bytes. A removed file has new size 0, so this one region holds its whole
            // contents.
            Region r;
            r.offset = j.new_size;
            r.length = j.old_size - j.new_size;
            r.new_hash = bytes_hash(nullptr, 0);
            if (!read_some(base_, old, r.offset, static_cast<std::size_t>(r.length), r.old_bytes) ||
                r.old_bytes.size() != r.length)
                ok = false;
            j.regions.push_back(std::move(r));
        }
        if (old && held_.find(fold(f.path)) == held_.end()) base_.close(old);
        if (!ok) {
            error = "cannot read " + f.path + "; nothing changed";
            return false;
        }
        names.insert(upper(f.name));
        // journal[i] and touched[i] describe the same file; the write loop relies on both being
        // filled together.
        journal.push_back(std::move(j));
        touched.push_back(&f);
    }
    // Without changes no journal is made and the disk is not touched.
    if (journal.empty()) return true;

    const std::string journal_path = join_path(folder_, kChangeJournal);
    const std::vector<std::uint8_t> bytes = encode(journal);
    step(hook, "write journal");
    // create_new and not create_truncate: a journal already there may be the only way to undo
    // another run's change.
    platform::Handle jh = base_.create_new(journal_path);
    if (!jh) {
        error = base_.find(journal_path) != platform::Found::nothing
                    ? std::string(kChangeJournal) + " exists in " + shown(folder_) +
                          " already (a change of another run); nothing changed"
                    : std::string("cannot create ") + kChangeJournal + " in " + shown(folder_) + "; nothing changed";
        return false;
    }
    bool journal_ok = write_all(base_, jh, 0, bytes.data(), bytes.size());
    if (journal_ok) {
        step(hook, "sync journal");
        // Both the journal's bytes and, through the folder sync below, its name must be on the
        // disk before the first file is written. Otherwise a power cut could leave changed files
        // with nothing to restore them from.
        journal_ok = base_.sync(jh);
    }
    // close stands first so that the handle is closed even after a failed write.
    journal_ok = base_.close(jh) && journal_ok;
    if (journal_ok) {
        step(hook, "sync folder");
        journal_ok = base_.sync_folder(sync_path(folder_));
    }
    if (!journal_ok) {
        // No database file has been written yet, so dropping the journal is all the undoing
        // needed.
        base_.remove(journal_path);
        error = std::string("cannot write ") + kChangeJournal + " in " + shown(folder_) + "; nothing changed";
        return false;
    }

    // From here on the journal takes the files back if the change stops.
    std::string failed;
    for (std::size_t i = 0; i < journal.size() && failed.empty(); ++i) {
        const JournalFile& j = journal[i];
        const std::string path = touched[i]->path;
        if (!j.new_exists) {
            step(hook, "remove " + j.name);
            if (j.old_exists && !base_.remove(path)) failed = j.name;
            continue;
        }
        step(hook, "write " + j.name);
        // A file the change creates must not exist yet; if one has appeared since, create_new
        // fails and the change is rolled back.
        platform::Handle h = j.old_exists
                                 ? base_.open_no_follow(path, platform::Access::read_write, platform::Share::none)
                                 : base_.create_new(path);
        if (!h) {
            failed = j.name;
            break;
        }
        bool ok = true;
        for (const Region& r : j.regions)
            if (ok && !r.new_bytes.empty()) ok = write_all(base_, h, r.offset, r.new_bytes.data(), r.new_bytes.size());
        // Needed for files that shrink; those that grow do so through the writes above.
        if (ok && j.new_size < j.old_size) ok = base_.truncate(h, j.new_size);
        if (ok) {
            step(hook, "sync " + j.name);
            // Each file is synced while the journal still exists, because once that is gone
            // nothing can repair a write that did not reach the disk.
            ok = base_.sync(h);
        }
        ok = base_.close(h) && ok;
        if (!ok) failed = j.name;
    }
    bool done = failed.empty();
    if (done) {
        step(hook, "sync folder");
        // Makes the names of created and removed files lasting before the journal goes.
        done = base_.sync_folder(sync_path(folder_));
        if (!done) failed = "the folder " + shown(folder_);
    }
    if (!done) {
        std::string detail;
        // Undoes the files already written, by the same way a later run would take. `names` limits
        // it to the files of this change.
        const ChangeRecovery back = roll_back_change(base_, folder_, names, detail, hook);
        error = "cannot write " + failed + (back == ChangeRecovery::undone
                                                ? "; the change was undone, nothing changed"
                                                : std::string("; ") + kChangeJournal +
                                                      " is left and the next kvedit, kvload or kvrepair run "
                                                      "undoes the change (" + detail + ")");
        discard();
        return false;
    }
    step(hook, "remove journal");
    // This removal is the moment the change counts as made. If it fails, the journal left behind
    // would make the next run undo the files, so commit reports failure although they are written.
    if (!base_.remove(journal_path)) {
        error = std::string("cannot remove ") + kChangeJournal + "; the next kvedit, kvload or kvrepair run undoes the change";
        discard();
        return false;
    }
    step(hook, "sync folder");
    base_.sync_folder(sync_path(folder_));
    // The files on disk are now the change: what was read or written stays
    // valid as what the disk holds.
    for (File* f : touched) {
        for (auto& [b, bytes] : f->dirty) f->clean[b] = std::move(bytes);
        f->dirty.clear();
        f->touched = false;
        // A file removed by this commit now counts as missing on the base, so creating it later is
        // journalled as a new file.
        f->base_exists = f->exists;
        f->base_size = f->exists ? f->size : 0;
        f->base_visible = f->base_size;
    }
    return true;
}

// ------------------------------------------------------------ roll back

ChangeRecovery roll_back_change(platform::FileSystem& fs, const std::string& folder,
                                const std::set<std::string>& allowed, std::string& detail,
                                const ChangeStepHook& hook) {
    // Everything is checked before anything is restored. The result is none without a journal,
    // dropped for an incomplete one, undone after restoring, refused when a file matches neither
    // state, and failed when a step could not be done or the journal is not acceptable.
    const std::string journal_path = join_path(folder, kChangeJournal);
    // The link test stands apart from find so that a link under this name is reported below, even
    // where find sees nothing behind it.
    if (fs.find(journal_path) == platform::Found::nothing && !fs.is_link(journal_path)) return ChangeRecovery::none;
    const std::string where = std::string(kChangeJournal) + " in " + shown(folder);
    if (fs.is_link(journal_path) || fs.find(journal_path) != platform::Found::file) {
        detail = where + " is not a journal of ours (a link or a folder); remove it by hand";
        return ChangeRecovery::failed;
    }
    std::vector<std::uint8_t> bytes;
    {
        const platform::Handle h = fs.open_no_follow(journal_path, platform::Access::read, platform::Share::none);
        // A failed open becomes size -1, so it takes the same way out as a failed read.
        const long long size = h ? fs.size(h) : -1;
        const bool ok = size >= 0 && read_some(fs, h, 0, static_cast<std::size_t>(size), bytes);
        if (h) fs.close(h);
        if (!ok) {
            detail = "cannot read " + where;
            return ChangeRecovery::failed;
        }
    }
    std::vector<JournalFile> files;
    if (!decode(bytes, files)) {
        // Cut off while it was written: no file was touched yet.
        step(hook, "remove journal");
        if (!fs.remove(journal_path)) {
            detail = "cannot remove the incomplete " + where;
            return ChangeRecovery::failed;
        }
        step(hook, "sync folder");
        fs.sync_folder(sync_path(folder));
        detail = "dropped the incomplete " + where + " (that change had not begun)";
        return ChangeRecovery::dropped;
    }
    std::string named;
    for (const JournalFile& f : files) {
        named += (named.empty() ? "" : ", ") + f.name;
        // Names come from a file on disk and are joined to the folder, so one with a separator or
        // colon, or outside `allowed`, stops the run. `allowed` must hold upper-case names.
        if (f.name.empty() || f.name.find_first_of("/\\:") != std::string::npos || !allowed.count(upper(f.name))) {
            detail = where + " names " + f.name + ", which is not a file of this database; nothing restored";
            return ChangeRecovery::failed;
        }
    }
    // Each file must be as the cut-off change left it: every region old or new.
    std::vector<std::string> foreign;
    // This pass only reads. All files are looked at before the first is restored, so a refusal
    // leaves the whole set as it was found.
    for (const JournalFile& f : files) {
        const std::string path = join_path(folder, f.name);
        if (fs.is_link(path)) {
            foreign.push_back(f.name + " (now a link)");
            continue;
        }
        const platform::Found found = fs.find(path);
        if (found == platform::Found::nothing) {
            // A missing file is expected if the change was creating it or removing it; it is
            // foreign just when it existed both before and after.
            if (f.old_exists && f.new_exists) foreign.push_back(f.name + " (removed)");
            continue;
        }
        if (found != platform::Found::file) {
            foreign.push_back(f.name + " (not a file)");
            continue;
        }
        const platform::Handle h = fs.open_no_follow(path, platform::Access::read, platform::Share::none);
        if (!h) {
            detail = "cannot read " + join_path(folder, f.name) + "; nothing restored, " + kChangeJournal + " kept";
            return ChangeRecovery::failed;
        }
        bool same = true;
        for (const Region& r : f.regions) {
            std::vector<std::uint8_t> now;
            const std::uint64_t new_part = f.new_exists ? clip(r.offset, r.length, f.new_size) : 0;
            // Enough bytes for either comparison. If a file went from 1,000 to 3,000 bytes in one
            // region, 3,000 are read: the first 1,000 are compared with the old bytes, and all
            // 3,000 are hashed for the new.
            const std::uint64_t want = std::max<std::uint64_t>(new_part, r.old_bytes.size());
            if (!read_some(fs, h, r.offset, static_cast<std::size_t>(want), now)) {
                same = false;
                break;
            }
            const bool is_old = now.size() >= r.old_bytes.size() &&
                                std::equal(r.old_bytes.begin(), r.old_bytes.end(), now.begin());
            const bool is_new = now.size() >= new_part &&
                                bytes_hash(now.data(), static_cast<std::size_t>(new_part)) == r.new_hash;
            // Each region is judged by itself, so a file stopped between two writes, with some
            // regions new and others old, still passes.
            if (!is_old && !is_new) {
                same = false;
                break;
            }
        }
        fs.close(h);
        if (!same) foreign.push_back(f.name);
    }
    if (!foreign.empty()) {
        std::string list;
        for (const auto& n : foreign) list += (list.empty() ? "" : ", ") + n;
        detail = where + " holds a change that a stop cut off, but another program has written " + list +
                 " since; nothing restored and the journal kept (compare with a backup, then remove it by hand)";
        return ChangeRecovery::refused;
    }
    // Restoring can be repeated: a stop in here leaves the journal, the regions already put back
    // pass the check as old, and writing them again changes nothing.
    for (const JournalFile& f : files) {
        const std::string path = join_path(folder, f.name);
        if (!f.old_exists) {
            // A file the change was to create may not have been made yet, or was removed by an
            // earlier roll back; both are fine.
            if (fs.find(path) == platform::Found::file) {
                step(hook, "remove " + f.name);
                if (!fs.remove(path)) {
                    detail = "cannot remove " + path + "; " + kChangeJournal + " kept";
                    return ChangeRecovery::failed;
                }
            }
            continue;
        }
        step(hook, "restore " + f.name);
        // If the change had already removed the file, it is made anew. Its journal region starts
        // at 0 and holds all its old bytes, so the contents come back complete.
        platform::Handle h = fs.find(path) == platform::Found::file
                                 ? fs.open_no_follow(path, platform::Access::read_write, platform::Share::none)
                                 : fs.create_new(path);
        bool ok = h != 0;
        for (const Region& r : f.regions)
            if (ok && !r.old_bytes.empty()) ok = write_all(fs, h, r.offset, r.old_bytes.data(), r.old_bytes.size());
        // Cuts off what the change had added: a file grown from 1,000 to 3,000 bytes goes back to
        // 1,000, since the old bytes alone would not shorten it.
        if (ok && fs.size(h) != static_cast<long long>(f.old_size)) ok = fs.truncate(h, f.old_size);
        if (ok) {
            step(hook, "sync " + f.name);
            ok = fs.sync(h);
        }
        if (h) ok = fs.close(h) && ok;
        if (!ok) {
            detail = "cannot restore " + path + "; " + kChangeJournal + " kept for the next run";
            return ChangeRecovery::failed;
        }
    }
    step(hook, "sync folder");
    // The restored names must be on the disk before the journal is removed, or a power cut could
    // lose both.
    if (!fs.sync_folder(sync_path(folder))) {
        detail = "cannot sync the folder " + shown(folder) + "; " + kChangeJournal + " kept for the next run";
        return ChangeRecovery::failed;
    }
    step(hook, "remove journal");
    // The files are already restored here; if the journal stays, the next run goes through the
    // same steps with the same result.
    if (!fs.remove(journal_path)) {
        detail = "cannot remove " + where + " after undoing its change";
        return ChangeRecovery::failed;
    }
    step(hook, "sync folder");
    fs.sync_folder(sync_path(folder));
    detail = "undid a change that a stop cut off (" + where + "; " + named + " restored)";
    return ChangeRecovery::undone;
}

}  // namespace tools
