// The deferred writes of a change and its commit through the undo journal.
#include "change/overlay.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "change/database_files.h"

namespace change {

namespace {

// The key under which files_ and held_ know a file, so that two spellings of one path meet in one
// record: ".\kv01.dat" and "KV01.DAT" both give "KV01.DAT". Only the text is compared and only
// ASCII letters change case; the disk is not asked.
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

// Keeps the separator at the end, so a name can be appended directly: "db/A.DAT" gives "db/", and
// a bare name gives "".
std::string folder_of(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

}  // namespace

// A limit of 0 counts as 1, since a read of old bytes needs at least one piece to copy from.
ChangeFileSystem::ChangeFileSystem(platform::FileSystem& base, std::string folder, std::size_t kept_pieces)
    : base_(base), folder_(std::move(folder)), kept_limit_(std::max<std::size_t>(kept_pieces, 1)) {}

// Writes not handed over vanish with the object. Handles given to serve_held belong to the caller
// and stay open; `base` must outlive this object because it is still called here.
ChangeFileSystem::~ChangeFileSystem() {
    for (auto& [h, o] : open_)
        if (o.owned && o.inner) base_.close(o.inner);
    close_readers();
}

// Setting the reader to 0 makes clean_piece open the file again at the next piece it has to load.
// Pieces already loaded stay usable.
void ChangeFileSystem::close_readers() {
    for (auto& [k, f] : files_) {
        if (f->reader && f->reader_owned) base_.close(f->reader);
        f->reader = 0;
        f->reader_owned = false;
    }
}

// The link between a file and its pieces runs both ways (clean holds the place in kept_, the piece
// points back to its file), so both ends are cut together. The buffers stay allocated and count as
// free places.
void ChangeFileSystem::drop_pieces() {
    for (auto& [k, f] : files_) f->clean.clear();
    for (Piece& p : kept_) p.file = nullptr;
}

// Gives a piece (kPiece blocks) of the file as it is on disk, from memory when it is there. The
// pointer holds only until the next call, which may reuse the buffer for another piece, so callers
// copy from it at once. Null when the file cannot be opened or read.
const std::uint8_t* ChangeFileSystem::clean_piece(File& f, std::uint64_t piece) {
    if (auto c = f.clean.find(piece); c != f.clean.end()) {
        Piece& p = kept_[c->second];
        p.used = ++clock_;
        return p.bytes.get();
    }
    if (!f.reader) {
        // A file with a held handle is read through that handle, and marked as not owned so that
        // close_readers leaves it open.
        if (auto held = held_.find(fold(f.path)); held != held_.end()) {
            f.reader = held->second;
            f.reader_owned = false;
        } else {
            f.reader = base_.open(f.path, platform::Access::read, platform::Share::none);
            if (!f.reader) return nullptr;
            f.reader_owned = true;
        }
    }
    // A free place, a new one under the bound, or the least recently used.
    std::size_t at = kept_.size();
    // `at` equal to kept_.size() means "none chosen yet". A free place ends the search; otherwise
    // a place is chosen only once the limit is reached. With a limit of 2 and places last used at
    // 7 and 5, `at` becomes 0, then 1, and place 1 is reused.
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        if (!kept_[i].file) {
            at = i;
            break;
        }
        if (kept_.size() >= kept_limit_ && (at == kept_.size() || kept_[i].used < kept_[at].used)) at = i;
    }
    if (at == kept_.size()) {
        kept_.emplace_back();
        kept_.back().bytes.reset(new std::uint8_t[kPiece * kBlock]);
    } else if (kept_[at].file) {
        // The former owner forgets the piece before the buffer is overwritten, or it would find
        // another file's bytes under its own index. The place then counts as free, and remains so
        // if the read below fails.
        kept_[at].file->clean.erase(kept_[at].index);
        kept_[at].file = nullptr;
    }
    Piece& p = kept_[at];
    // The limit is base_size, not base_visible: a piece holds what the disk has, and view() hides
    // what the change has cut off.
    const std::uint64_t from = piece * kPiece * kBlock;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece * kBlock, f.base_size > from ? f.base_size - from : 0));
    std::size_t done = 0;
    while (done < want) {
        const long got = base_.read_at(f.reader, from + done, p.bytes.get() + done, want - done);
        if (got < 0) return nullptr;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // Past the file's end (or a file cut under us) the piece reads as zeros.
    std::memset(p.bytes.get() + done, 0, kPiece * kBlock - done);
    // Entered only now that the whole buffer is filled, so a failed read never leaves a piece that
    // later calls would take for good.
    p.file = &f;
    p.index = piece;
    p.used = ++clock_;
    f.clean[piece] = at;
    return p.bytes.get();
}

// From here on `path` is opened and read through `handle`, which the layer never closes; it must
// stay open as long as the layer may use it.
void ChangeFileSystem::serve_held(const std::string& path, platform::Handle handle) { held_[fold(path)] = handle; }

// A file counts as changed once it is created, written, cut or removed, even if its bytes end up
// equal to those on disk.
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

// Finds the layer's record of a file, or makes one when `create` is set; the caller then fills in
// what the disk has. Records are held by pointer, so the File* kept in open handles and pieces
// stays valid while files_ grows.
ChangeFileSystem::File* ChangeFileSystem::file_for(const std::string& path, bool create) {
    const std::string k = fold(path);
    auto it = files_.find(k);
    if (it != files_.end()) return it->second.get();
    if (!create) return nullptr;
    auto f = std::make_unique<File>();
    f->path = path;
    f->name = last_name(path);
    // The "N" stands for any file name: fold drops a leading "./" only when something follows it,
    // so "./" and "" compare equal as folders only with a name added.
    f->inside = fold(folder_of(path) + "N") == fold(platform::directory_prefix(folder_) + "N");
    File* raw = f.get();
    files_.emplace(k, std::move(f));
    return raw;
}

// Three cases: a file with a held handle, one the layer already knows, and one seen for the first
// time, whose size on disk is recorded as the old state. For a known file that record is kept, so
// later opens do not change what the journal will call old.
platform::Handle ChangeFileSystem::open(const std::string& p, platform::Access a, platform::Share s) {
    const std::string k = fold(p);
    File* f = file_for(p, false);
    Open o;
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
        // The file on disk is opened only while some of its bytes still show. One created or
        // emptied by the change lives in memory alone and has no inner handle.
        if (f->base_visible > 0) {
            o.inner = base_.open(p, a, s);
            if (!o.inner) return 0;
        }
    } else {
        o.inner = base_.open(p, a, s);
        if (!o.inner) return 0;
        const long long n = base_.size(o.inner);
        // The record is made only after the size is known, so a failed open leaves the layer
        // without a trace of the file.
        if (n < 0) {
            base_.close(o.inner);
            return 0;
        }
        f = file_for(p, true);
        f->base_exists = true;
        f->base_size = static_cast<std::uint64_t>(n);
        f->base_visible = f->base_size;
        f->size = f->base_size;
    }
    o.file = f;
    return handle_for(o);
}

// The layer numbers its own handles; they mean nothing to base_, whose handle, if there is one, is
// in Open::inner.
platform::Handle ChangeFileSystem::handle_for(const Open& o) {
    const platform::Handle h = next_++;
    open_[h] = o;
    return h;
}

// Setting base_visible to 0 hides the old bytes, but base_exists and base_size stay as they were:
// hand_over needs them to save the old contents for an undo.
platform::Handle ChangeFileSystem::open_emptied(File* f) {
    f->exists = true;
    f->size = 0;
    f->base_visible = 0;
    f->dirty.clear();
    f->touched = true;
    Open o;
    o.file = f;
    return handle_for(o);
}

// A file this change has removed may be created again even though the disk still has it; the
// journal then shows it as an old file replaced.
platform::Handle ChangeFileSystem::create_new(const std::string& p) {
    File* f = file_for(p, false);
    if (f && f->exists) return 0;
    if (!f) {
        if (base_.find(p) != platform::Found::nothing) return 0;
        f = file_for(p, true);
    }
    return open_emptied(f);
}

platform::Handle ChangeFileSystem::create_truncate(const std::string& p) {
    File* f = file_for(p, false);
    if (!f) {
        const platform::Found found = base_.find(p);
        if (found == platform::Found::directory) return 0;
        f = file_for(p, true);
        if (found == platform::Found::file) {
            const platform::Handle h = base_.open(p, platform::Access::read, platform::Share::none);
            if (!h) {
                // The record was made before the open was tried. Left in place, it would make the
                // next call take the file as known and never ask the disk about it.
                files_.erase(fold(p));
                return 0;
            }
            const long long n = base_.size(h);
            base_.close(h);
            f->base_exists = true;
            f->base_size = n < 0 ? 0 : static_cast<std::uint64_t>(n);
        }
    }
    return open_emptied(f);
}

// One block as the change sees it: the written copy first, then zeros past the visible part of the
// old file, then the bytes on disk. The result may point into `scratch` or a kept piece, so it
// must be used before the next call. Null means the disk could not be read.
const std::uint8_t* ChangeFileSystem::view(File& f, std::uint64_t index, std::vector<std::uint8_t>& scratch) {
    static const std::uint8_t zeros[kBlock] = {};
    if (!f.dirty.empty())
        if (auto d = f.dirty.find(index); d != f.dirty.end()) return d->second.data();
    const std::uint64_t start = index * kBlock;
    if (start >= f.base_visible) return zeros;
    const std::uint8_t* piece = clean_piece(f, index / kPiece);
    if (!piece) return nullptr;
    const std::uint8_t* bytes = piece + (index % kPiece) * kBlock;
    const std::uint64_t visible = f.base_visible - start;
    if (visible >= kBlock) return bytes;
    // A cut hides the old bytes past it.
    scratch.assign(kBlock, 0);
    std::memcpy(scratch.data(), bytes, static_cast<std::size_t>(visible));
    return scratch.data();
}

// Returns 0 at or past the end, fewer bytes than asked near it (size 1000, offset 900, count 200
// gives 100), and -1 for an unknown handle or a failed read. The size is the changed one, not the
// one on disk.
long ChangeFileSystem::read_at(platform::Handle h, std::uint64_t offset, void* data, std::size_t count) {
    auto it = open_.find(h);
    if (it == open_.end()) return -1;
    File& f = *it->second.file;
    if (offset >= f.size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, f.size - offset));
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    std::vector<std::uint8_t> scratch;
    while (done < n) {
        const std::uint64_t at = offset + done;
        const std::uint64_t index = at / kBlock;
        const std::size_t in = static_cast<std::size_t>(at % kBlock);
        const std::size_t take = std::min(n - done, kBlock - in);
        const std::uint8_t* b = view(f, index, scratch);
        if (!b) return -1;
        std::memcpy(out + done, b + in, take);
        done += take;
    }
    return static_cast<long>(n);
}

// Writes go into the dirty blocks in memory and never to the disk. Once stop_ answers true every
// write fails, as it does for a file outside the database folder.
long ChangeFileSystem::write_at(platform::Handle h, std::uint64_t offset, const void* data, std::size_t count) {
    auto it = open_.find(h);
    if (it == open_.end() || (stop_ && stop_())) return -1;
    File& f = *it->second.file;
    if (!f.inside) return -1;
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    std::vector<std::uint8_t> scratch;
    while (done < count) {
        const std::uint64_t at = offset + done;
        const std::uint64_t index = at / kBlock;
        const std::size_t from = static_cast<std::size_t>(at % kBlock);
        const std::size_t take = std::min(count - done, kBlock - from);
        auto d = f.dirty.find(index);
        if (d == f.dirty.end()) {
            // A block written whole needs none of its old bytes.
            Block bytes{};
            if (take < kBlock) {
                // From now on the dirty copy answers for the whole block, so the part not written
                // must start with the bytes the file shows at present.
                const std::uint8_t* b = view(f, index, scratch);
                if (!b) return -1;
                std::memcpy(bytes.data(), b, kBlock);
            }
            d = f.dirty.emplace(index, bytes).first;
        }
        std::memcpy(d->second.data() + from, in + done, take);
        done += take;
    }
    f.size = std::max<std::uint64_t>(f.size, offset + count);
    f.touched = true;
    return static_cast<long>(count);
}

long long ChangeFileSystem::size(platform::Handle h) {
    auto it = open_.find(h);
    return it == open_.end() ? -1 : static_cast<long long>(it->second.file->size);
}

// Only the handle goes; the file's record and its written blocks stay for later opens and for
// hand_over.
bool ChangeFileSystem::close(platform::Handle h) {
    auto it = open_.find(h);
    if (it == open_.end()) return false;
    if (it->second.owned && it->second.inner) base_.close(it->second.inner);
    open_.erase(it);
    return true;
}

// The file stays on disk until the commit. Its size is read now because hand_over must save all
// its old bytes, and a file that cannot be opened is not removed.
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
    if (!f->exists) return false;
    f->exists = false;
    f->size = 0;
    f->base_visible = 0;
    f->dirty.clear();
    f->touched = true;
    return true;
}

// The layer's record comes before the disk: a file the change created is found, and one it removed
// is not, although the disk says otherwise.
platform::Found ChangeFileSystem::find(const std::string& p) {
    if (File* f = file_for(p, false)) return f->exists ? platform::Found::file : platform::Found::nothing;
    return base_.find(p);
}

bool ChangeFileSystem::truncate(platform::Handle h, std::uint64_t length) {
    auto it = open_.find(h);
    if (it == open_.end() || (stop_ && stop_())) return false;
    File& f = *it->second.file;
    // Cut to kBlock + 10 bytes, `first` is 1: block 1 keeps 10 bytes and is zeroed after them, and
    // block 2 and later ones are erased. Cut to exactly 2 * kBlock, block 2 goes as a whole.
    if (length < f.size) {
        // Bytes past the cut read as zeros if the file grows again.
        const std::uint64_t first = length / kBlock;
        for (auto d = f.dirty.lower_bound(first); d != f.dirty.end();) {
            if (d->first * kBlock >= length) {
                d = f.dirty.erase(d);
            } else {
                const std::size_t keep = static_cast<std::size_t>(length - d->first * kBlock);
                std::fill(d->second.begin() + static_cast<long>(keep), d->second.end(), 0);
                ++d;
            }
        }
        // This limit is only ever lowered here, so a file cut to 10 bytes and grown to 100 shows
        // zeros from byte 10 on, not the old bytes still on disk.
        f.base_visible = std::min(f.base_visible, length);
    }
    f.size = length;
    f.touched = true;
    return true;
}

// Nothing is on disk to be synced yet, so this only tells whether the handle is open. The bytes
// become lasting with the commit.
bool ChangeFileSystem::sync(platform::Handle h) { return open_.count(h) != 0; }

bool ChangeFileSystem::sync_folder(const std::string&) { return true; }

// Renames, like making and removing folders below, are refused: the journal entries built in
// hand_over describe only files created, written, cut or removed.
bool ChangeFileSystem::rename_replacing(const std::string&, const std::string&) { return false; }

bool ChangeFileSystem::list_folder(const std::string& p, std::vector<std::string>& names) {
    return base_.list_folder(p, names);
}

bool ChangeFileSystem::make_folder(const std::string&) { return false; }

bool ChangeFileSystem::remove_folder(const std::string&) { return false; }

bool ChangeFileSystem::is_link(const std::string& p) { return !file_for(p, false) && base_.is_link(p); }

platform::Handle ChangeFileSystem::open_no_follow(const std::string& p, platform::Access a, platform::Share s) {
    return is_link(p) ? 0 : open(p, a, s);
}

void ChangeFileSystem::discard() {
    // Must come before the records are erased below: a kept piece points to its File, and
    // clean_piece would follow that pointer when it reuses the place. Handles on files the change
    // created must not be used after this.
    drop_pieces();
    close_readers();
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
        if (!it->second->base_exists) it = files_.erase(it);
        else ++it;
    }
}

// ------------------------------------------------------------ handing over

bool ChangeFileSystem::hand_over(std::vector<ChangeJournalFile>& journal, std::string& error) {
    // Builds one journal entry per changed file with its new bytes and the old ones they replace;
    // nothing is written to disk here. No handle may be open, since a write through one could
    // still alter the change after its entry was made. `journal` is complete only when the result
    // is true.
    if (!open_.empty()) {
        error = "the change cannot be written while files are open; nothing changed";
        return false;
    }
    journal.clear();
    for (auto& [k, fp] : files_) {
        File& f = *fp;
        if (!f.touched) continue;
        // write_at refuses files outside the folder, but a create, a cut or a remove can still
        // have marked one as touched, so the folder is tested again here.
        if (fold(folder_of(f.path) + "N") != fold(platform::directory_prefix(folder_) + "N")) {
            error = "the change writes " + f.path + ", outside the database folder; nothing changed";
            return false;
        }
        ChangeJournalFile j;
        j.name = f.name;
        j.path = f.path;
        j.old_exists = f.base_exists;
        j.old_size = f.base_exists ? f.base_size : 0;
        j.new_exists = f.exists;
        j.new_size = f.exists ? f.size : 0;
        // Every block whose bytes differ from the file on disk: the written
        // ones, and those whose old bytes a cut hid.
        std::set<std::uint64_t> blocks;
        for (const auto& [b, bytes] : f.dirty)
            if (b * kBlock < j.new_size) blocks.insert(b);
        // These blocks were not written, yet the disk has old bytes where the change shows zeros.
        // With base_visible 10, an old size of 3 blocks and a new size of 5, blocks 0 to 2 are
        // added.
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
        for (auto b = blocks.begin(); b != blocks.end() && ok;) {
            std::uint64_t first = *b, last = *b;
            // Joins neighbouring blocks into one region: 3, 4, 5 and 9 give 3 to 5 and 9 alone. A
            // run stops at 2048 blocks, which bounds the bytes one region holds in memory.
            for (++b; b != blocks.end() && *b == last + 1 && (last - first) < 2047; ++b) last = *b;
            ChangeRegion r;
            r.offset = first * kBlock;
            // The last block may reach past the new end, so the region stops at new_size;
            // new_bytes is filled by whole blocks and cut to this length before it is hashed.
            r.length = std::min<std::uint64_t>((last + 1) * kBlock, j.new_size) - r.offset;
            std::vector<std::uint8_t> scratch;
            r.new_bytes.reserve(static_cast<std::size_t>((last - first + 1) * kBlock));
            for (std::uint64_t i = first; i <= last && ok; ++i) {
                const std::uint8_t* part = view(f, i, scratch);
                if (!part) ok = false;
                else r.new_bytes.insert(r.new_bytes.end(), part, part + kBlock);
            }
            r.new_bytes.resize(static_cast<std::size_t>(r.length));
            r.new_hash = bytes_hash(r.new_bytes.data(), r.new_bytes.size());
            const std::uint64_t below = part_below(r.offset, r.length, j.old_size);
            if (ok && below && !read_up_to(base_, old, r.offset, static_cast<std::size_t>(below), r.old_bytes))
                ok = false;
            // A short read means the file on disk no longer has the length recorded for it. The
            // hand-over fails then, as an undo from partial old bytes could not restore the file.
            if (r.old_bytes.size() != below) ok = false;
            j.regions.push_back(std::move(r));
        }
        // A file cut shorter, or removed: the old bytes past its new end.
        if (ok && j.old_exists && j.new_size < j.old_size) {
            // An old size of 1000 and a new one of 600 give offset 600 and length 400; a removed
            // file gives its whole old contents. It has no new bytes, hence the hash of nothing.
            // The regions above end at new_size, so they never overlap it.
            ChangeRegion r;
            r.offset = j.new_size;
            r.length = j.old_size - j.new_size;
            r.new_hash = bytes_hash(nullptr, 0);
            if (!read_up_to(base_, old, r.offset, static_cast<std::size_t>(r.length), r.old_bytes) ||
                r.old_bytes.size() != r.length)
                ok = false;
            j.regions.push_back(std::move(r));
        }
        if (old && held_.find(fold(f.path)) == held_.end()) base_.close(old);
        if (!ok) {
            close_readers();
            error = "cannot read " + f.path + "; nothing changed";
            return false;
        }
        journal.push_back(std::move(j));
    }
    // The commit writes the files next: the layer's own handles are closed
    // (opened again if the run goes on).
    close_readers();
    return true;
}

// To be called only once the change from hand_over is on disk. The changed state becomes the old
// state of the next change: a file grown from 1000 to 1500 bytes now has a base_size of 1500, and
// a removed one counts as never there.
void ChangeFileSystem::committed() {
    // The files on disk are now the change: old bytes are read again from
    // them when needed.
    drop_pieces();
    for (auto& [k, f] : files_) {
        if (!f->touched) continue;
        f->dirty.clear();
        f->touched = false;
        f->base_exists = f->exists;
        f->base_size = f->exists ? f->size : 0;
        f->base_visible = f->base_size;
    }
}

}  // namespace change
