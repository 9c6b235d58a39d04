// The undo journal's form, the hashes it records, and the roll back of a
// change a kill cut off.
#include "change/undo_journal.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "change/database_files.h"

namespace change {

namespace {

// Closes a file written in place when a step hook cuts the run off there
// (a test's kill), as the system closes the files of a process it ends: a
// descriptor left open would count as another opener of the file.
struct CloseWhenCutOff {
    // Both are held by reference, so the guard must be declared after the handle it watches and in
    // the same or an inner scope, as commit_change does.
    platform::FileSystem& fs;
    const platform::Handle& h;
    // The count at construction is the baseline: comparing with it, rather than with 0, keeps the
    // guard right even when it is made while another exception is already unwinding.
    int cut_offs = std::uncaught_exceptions();
    ~CloseWhenCutOff() {
        // On the normal path no exception is in flight and the handle has been closed by then, so
        // the guard does nothing and there is no second close.
        if (h && std::uncaught_exceptions() > cut_offs) fs.close(h);
    }
};

// Spelled as single characters so that no terminating zero is counted: sizeof gives 8 here and 4
// for kEnd. decode_change_journal relies on this, with its literal 4 and its 12 (8 bytes of hash
// plus the 4 of kEnd).
constexpr char kMagic[8] = {'K', 'V', 'C', 'H', 'J', 'N', 'L', '1'};
constexpr char kEnd[4] = {'E', 'N', 'D', '.'};

}  // namespace

// Writes all n bytes or returns false; after false, part of the data may already be in the file.
// Short writes are carried on from where they ended, and n = 0 succeeds without a write.
bool write_fully(platform::FileSystem& fs, platform::Handle h, std::uint64_t offset, const std::uint8_t* data,
               std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // At most 1 MiB goes into one call, so 2.5 MiB takes three calls when each is written
        // whole.
        const std::size_t chunk = std::min<std::size_t>(n - done, 1u << 20);
        const long put = fs.write_at(h, offset + done, data + done, chunk);
        // Zero counts as a failure too, otherwise a write that makes no progress would loop
        // forever.
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Reads up to n bytes at offset; `out` gets what the file holds there.
bool read_up_to(platform::FileSystem& fs, platform::Handle h, std::uint64_t offset, std::size_t n,
               std::vector<std::uint8_t>& out) {
    // True does not mean that n bytes came: with n = 100 and 60 bytes left in the file, `out` ends
    // up 60 long. Callers that need them all must compare the size themselves.
    out.assign(n, 0);
    std::size_t done = 0;
    while (done < n) {
        const long got = fs.read_at(h, offset + done, out.data() + done, n - done);
        if (got < 0) return false;
        // The end of the file is no error here; only a negative result is.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return true;
}

namespace {

// Low byte first whatever the machine's own order, matching Reader::get: 0x0102 becomes 02 01 and
// six zero bytes.
void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A cursor over journal bytes that does not own them. `ok` goes false at the first read past the
// end and is never set back, so a caller may read several fields in a row and test it once.
struct Reader {
    const std::vector<std::uint8_t>& b;
    std::size_t at = 0;
    bool ok = true;
    std::uint64_t get(int bytes) {
        // A field that does not fit yields 0 and leaves `at` where it was; the 0 means nothing
        // unless `ok` still holds.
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
        // The length comes from the journal itself, so it is compared with what is left before
        // anything is allocated. Comparing n with the remainder, instead of adding it to `at`,
        // keeps a huge n from wrapping round.
        if (n > b.size() - std::min(at, b.size())) {
            ok = false;
            return {};
        }
        std::vector<std::uint8_t> out(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        at += static_cast<std::size_t>(n);
        return out;
    }
};

}  // namespace

// Layout: kMagic, the file count, then for each file its name, flags, both sizes and its regions,
// and at the end the hash and kEnd. The new bytes are not stored, only their hash, because the
// journal serves to go back and not forward. `path` is left out as well: a roll back joins the
// folder and the name.
std::vector<std::uint8_t> encode_change_journal(const std::vector<ChangeJournalFile>& files) {
    std::vector<std::uint8_t> b(kMagic, kMagic + sizeof kMagic);
    put32(b, static_cast<std::uint32_t>(files.size()));
    for (const ChangeJournalFile& f : files) {
        put32(b, static_cast<std::uint32_t>(f.name.size()));
        b.insert(b.end(), f.name.begin(), f.name.end());
        // Bit 0 says the file existed before and bit 1 that it exists afterwards: 3 is a file
        // changed in place, 2 one created, 1 one removed.
        b.push_back(static_cast<std::uint8_t>((f.old_exists ? 1 : 0) | (f.new_exists ? 2 : 0)));
        put64(b, f.old_size);
        put64(b, f.new_size);
        put32(b, static_cast<std::uint32_t>(f.regions.size()));
        for (const ChangeRegion& r : f.regions) {
            put64(b, r.offset);
            put64(b, r.length);
            put64(b, r.new_hash);
            // The count of old bytes is stored apart from `length` because it can be smaller: a
            // region that reaches past the old end of the file has old bytes only below that end.
            put64(b, r.old_bytes.size());
            b.insert(b.end(), r.old_bytes.begin(), r.old_bytes.end());
        }
    }
    // The hash covers everything before it, kMagic included, and is worked out before put64
    // appends its first byte.
    put64(b, bytes_hash(b.data(), b.size()));
    b.insert(b.end(), kEnd, kEnd + sizeof kEnd);
    return b;
}

// False when the bytes are not a complete journal.
bool decode_change_journal(const std::vector<std::uint8_t>& b, std::vector<ChangeJournalFile>& files) {
    // The size test comes first so that the comparisons and the subtraction below stay inside the
    // buffer. Entries are appended to `files` as they are read, so after false it may hold some of
    // them and must not be used.
    if (b.size() < sizeof kMagic + 12 || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0 ||
        std::memcmp(b.data() + b.size() - 4, kEnd, 4) != 0)
        return false;
    const std::size_t body = b.size() - 12;
    Reader tail{b, body};
    // Checked before a field is parsed: a journal whose head and end reached the disk but not its
    // middle is turned down here.
    if (tail.get(8) != bytes_hash(b.data(), body)) return false;
    Reader r{b, sizeof kMagic};
    const std::uint64_t count = r.get(4);
    // `r.ok` in the condition ends the loop at the first field that does not fit, however large
    // the count claims to be.
    for (std::uint64_t i = 0; i < count && r.ok; ++i) {
        ChangeJournalFile f;
        const std::vector<std::uint8_t> name = r.take(r.get(4));
        f.name.assign(name.begin(), name.end());
        const std::uint64_t flags = r.get(1);
        f.old_exists = flags & 1;
        f.new_exists = flags & 2;
        f.old_size = r.get(8);
        f.new_size = r.get(8);
        const std::uint64_t regions = r.get(4);
        for (std::uint64_t j = 0; j < regions && r.ok; ++j) {
            ChangeRegion g;
            g.offset = r.get(8);
            g.length = r.get(8);
            g.new_hash = r.get(8);
            g.old_bytes = r.take(r.get(8));
            f.regions.push_back(std::move(g));
        }
        files.push_back(std::move(f));
    }
    // The entries must end exactly where the hash begins. Stopping short of it or running into the
    // last 12 bytes makes the journal invalid.
    return r.ok && r.at == body;
}

// How many bytes of a region lie below `size`. With offset 4096 and length 4096, a size of 6000
// gives 1904 and a size of 4096 gives 0. Testing the offset first keeps the subtraction from going
// below zero.
std::uint64_t part_below(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset >= size ? 0 : std::min(length, size - offset);
}

// 64-bit FNV-1a, which detects damage and foreign writes but is no cryptographic hash. The results
// are stored in journals: with other constants, a journal left on disk would fail its check, and
// roll_back_change would drop it as incomplete without restoring its files.
std::uint64_t bytes_hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    return h;
}

bool file_hash(platform::FileSystem& fs, const std::string& path, std::uint64_t& hash, bool& exists) {
    exists = fs.find(path) == platform::Found::file;
    hash = 0;
    // A missing file is a valid answer (true, `exists` false, hash 0); a folder or anything else
    // under that name is a failure.
    if (!exists) return fs.find(path) == platform::Found::nothing;
    const platform::Handle h = fs.open_no_follow(path, platform::Access::read, platform::Share::none);
    if (!h) return false;
    const long long size = fs.size(h);
    std::vector<std::uint8_t> bytes;
    // The whole file is read into memory, and fewer bytes than the size just reported is a
    // failure, so a hash is never given for part of a file.
    const bool ok = size >= 0 && read_up_to(fs, h, 0, static_cast<std::size_t>(size), bytes) &&
                    bytes.size() == static_cast<std::size_t>(size);
    fs.close(h);
    if (ok) hash = bytes_hash(bytes.data(), bytes.size());
    return ok;
}

// ------------------------------------------------------------ commit

bool commit_change(platform::FileSystem& fs, const std::string& folder, const std::vector<ChangeJournalFile>& journal,
                   std::string& error, const StepHook& hook, bool* written) {
    // Cleared at the start, so that it is true only on the one path where the journal is already
    // removed and just the last folder sync failed.
    if (written) *written = false;
    std::set<std::string> names;
    // Upper case is the form in which roll_back_change looks names up; this set becomes its
    // `allowed` if the change has to be undone below.
    for (const ChangeJournalFile& j : journal) names.insert(platform::upper_name(j.name));
    if (journal.empty()) return true;

    const std::string journal_name = journal_names(file_prefix_of(journal.front().name)).undo;
    const std::string journal_path = platform::join_path(folder, journal_name);
    const std::vector<std::uint8_t> bytes = encode_change_journal(journal);
    take_step(hook, "write journal");
    // Created new and never overwritten: a journal already there may hold the only copy of the old
    // bytes of an earlier change.
    platform::Handle jh = fs.create_new(journal_path);
    if (!jh) {
        error = fs.find(journal_path) != platform::Found::nothing || fs.is_link(journal_path)
                    ? journal_name + " exists in " + platform::shown_folder(folder) +
                          " already (a change of another run, or a file another program put there); nothing changed"
                    : std::string("cannot create ") + journal_name + " in " + platform::shown_folder(folder) +
                          "; nothing changed";
        return false;
    }
    bool journal_ok = write_fully(fs, jh, 0, bytes.data(), bytes.size());
    if (journal_ok) {
        take_step(hook, "sync journal");
        journal_ok = fs.sync(jh);
    }
    // The close stands first in the expression so that it runs even after a failed write or sync.
    journal_ok = fs.close(jh) && journal_ok;
    if (journal_ok) {
        take_step(hook, "sync folder");
        // Syncing the file secures its contents, syncing the folder its name. Both must be on disk
        // before the first database file is touched, or a power loss could leave changed files
        // with no journal to undo them.
        journal_ok = fs.sync_folder(platform::shown_folder(folder));
    }
    if (!journal_ok) {
        // No database file has been touched yet, so dropping the journal is all the undoing
        // needed.
        fs.remove(journal_path);
        error = std::string("cannot write ") + journal_name + " in " + platform::shown_folder(folder) + "; nothing changed";
        return false;
    }

    // From here on the journal takes the files back if the change stops.
    std::string failed;
    for (std::size_t i = 0; i < journal.size() && failed.empty(); ++i) {
        const ChangeJournalFile& j = journal[i];
        const std::string path = j.path;
        if (!j.new_exists) {
            take_step(hook, "remove " + j.name);
            // A file that exists neither before nor after the change needs no work and is passed
            // over.
            if (j.old_exists && !fs.remove(path)) failed = j.name;
            continue;
        }
        take_step(hook, "write " + j.name);
        // A file the journal records as new must not exist yet: create_new fails on one that has
        // appeared meanwhile, and the change is rolled back.
        platform::Handle h = j.old_exists
                                 ? fs.open_no_follow(path, platform::Access::read_write, platform::Share::none)
                                 : fs.create_new(path);
        if (!h) {
            failed = j.name;
            break;
        }
        const CloseWhenCutOff closer{fs, h};
        bool ok = true;
        for (const ChangeRegion& r : j.regions)
            if (ok && !r.new_bytes.empty()) ok = write_fully(fs, h, r.offset, r.new_bytes.data(), r.new_bytes.size());
        // Only a shorter file needs its length set; a longer one has grown through the region
        // writes above.
        if (ok && j.new_size < j.old_size) ok = fs.truncate(h, j.new_size);
        if (ok) {
            take_step(hook, "sync " + j.name);
            // Each file is synced before the journal goes, because after that nothing could bring
            // its old bytes back.
            ok = fs.sync(h);
        }
        ok = fs.close(h) && ok;
        if (!ok) failed = j.name;
    }
    bool done = failed.empty();
    // Files written in place need only their own syncs; a file made or
    // removed needs the folder's too.
    bool names_changed = false;
    for (const ChangeJournalFile& j : journal) names_changed = names_changed || j.old_exists != j.new_exists;
    if (done && names_changed) {
        take_step(hook, "sync folder");
        done = fs.sync_folder(platform::shown_folder(folder));
        if (!done) failed = "the folder " + platform::shown_folder(folder);
    }
    if (!done) {
        std::string detail;
        // The same routine that recovers after a kill undoes the change here, reading the journal
        // back from disk. Only `rolled_back` allows the message that nothing changed.
        const Recovery back = roll_back_change(fs, folder, journal_name, names, detail, hook);
        error = "cannot write " + failed + (back == Recovery::rolled_back
                                                ? "; the change was undone, nothing changed"
                                                : "; " + journal_name +
                                                      " is left and the next kvedit, kvload or kvrepair run "
                                                      "undoes the change (" + detail + ")");
        return false;
    }
    take_step(hook, "remove journal");
    // This removal is the moment the change becomes final. Until then a next run that finds the
    // journal undoes the change, even though every file already holds its new bytes.
    if (!fs.remove(journal_path)) {
        error = "cannot remove " + journal_name + "; the next kvedit, kvload or kvrepair run undoes the change";
        return false;
    }
    take_step(hook, "sync folder");
    if (!fs.sync_folder(platform::shown_folder(folder))) {
        // The files are written and synced, the journal removed; only the
        // removal may not be on the disk. Should a power loss bring the
        // journal back, the next changing run finds the new bytes and
        // undoes the change; without one the change stays.
        if (written) *written = true;
        error = "the change is written, but the folder " + platform::shown_folder(folder) +
                " cannot be synced after " + journal_name +
                " was removed, so whether the change survives a power loss is not known (should the journal "
                "come back, the next kvedit, kvload or kvrepair run undoes the change)";
        return false;
    }
    return true;
}

// ------------------------------------------------------------ roll back

namespace {

// Why a file's entry in a journal cannot be one that commit_change wrote,
// or "" when it can: every region lies inside the file's larger size and
// holds exactly the old bytes below its old size, and the bytes a
// shortening cut off are all among the old bytes. So a journal's lengths
// are bounded by its own size and by the file as it is now.
std::string does_not_fit(const ChangeJournalFile& f) {
    // The checks use the entry alone and do not look at the disk, so roll_back_change can make
    // them for each file before it opens one.
    if (!f.old_exists && f.old_size != 0) return "an old length for a file that did not exist";
    if (!f.new_exists && f.new_size != 0) return "a new length for a file that is removed";
    const std::uint64_t top = std::max(f.old_size, f.new_size);
    std::uint64_t old_bytes = 0;
    for (const ChangeRegion& r : f.regions) {
        // Written in two steps because offset + length could wrap round in 64 bits and then look
        // small.
        if (r.offset > top || r.length > top - r.offset) return "a region past the end of the file";
        // With an old size of 5000, a region at 4096 of length 4096 must carry 904 old bytes; one
        // that starts at 5000 or later must carry none.
        if (r.old_bytes.size() != (f.old_exists ? part_below(r.offset, r.length, f.old_size) : 0))
            return "a region whose old bytes do not match its length";
        old_bytes += r.old_bytes.size();
    }
    // A file cut from 10000 to 4000 bytes needs at least 6000 old bytes in the journal, since the
    // cut-off end can be had from nowhere else.
    if (f.old_exists && f.new_size < f.old_size && f.old_size - f.new_size > old_bytes)
        return "a shortening whose old bytes are not all kept";
    return "";
}

}  // namespace

// Appends the names a complete journal lists and changes nothing on disk. False for a link,
// something that is not a file, a read failure or an incomplete journal; `names` is then left as
// it was, because decoding goes into a local list.
bool undo_journal_files(platform::FileSystem& fs, const std::string& path, std::vector<std::string>& names) {
    if (fs.is_link(path) || fs.find(path) != platform::Found::file) return false;
    std::vector<std::uint8_t> bytes;
    const platform::Handle h = fs.open_no_follow(path, platform::Access::read, platform::Share::none);
    const long long size = h ? fs.size(h) : -1;
    const bool ok = size >= 0 && read_up_to(fs, h, 0, static_cast<std::size_t>(size), bytes);
    if (h) fs.close(h);
    std::vector<ChangeJournalFile> files;
    if (!ok || !decode_change_journal(bytes, files)) return false;
    for (const ChangeJournalFile& f : files) names.push_back(f.name);
    return true;
}

// Works in passes: read and decode the journal, check its entries, compare each file with them,
// and only then write. A journal that does not belong here or files changed since are thus found
// before the first byte is restored. The journal is removed last, so a failure on the way leaves
// it for another try.
Recovery roll_back_change(platform::FileSystem& fs, const std::string& folder, const std::string& journal_name,
                          const std::set<std::string>& allowed, std::string& detail,
                          const StepHook& hook) {
    const std::string journal_path = platform::join_path(folder, journal_name);
    if (fs.find(journal_path) == platform::Found::nothing && !fs.is_link(journal_path)) return Recovery::none;
    const std::string where = journal_name + " in " + platform::shown_folder(folder);
    if (fs.is_link(journal_path) || fs.find(journal_path) != platform::Found::file ||
        fs.file_kind(journal_path) == platform::FileKind::other) {
        detail = where + " is not a journal of ours (a link, a folder, a FIFO or a device); remove it by hand";
        return Recovery::failed;
    }
    std::vector<std::uint8_t> bytes;
    {
        const platform::Handle h = fs.open_no_follow(journal_path, platform::Access::read, platform::Share::none);
        const long long size = h ? fs.size(h) : -1;
        const bool ok = size >= 0 && read_up_to(fs, h, 0, static_cast<std::size_t>(size), bytes);
        if (h) fs.close(h);
        if (!ok) {
            detail = "cannot read " + where;
            return Recovery::failed;
        }
    }
    std::vector<ChangeJournalFile> files;
    if (!decode_change_journal(bytes, files)) {
        // Cut off while it was written: no file was touched yet.
        take_step(hook, "remove journal");
        if (!fs.remove(journal_path)) {
            detail = "cannot remove the incomplete " + where;
            return Recovery::failed;
        }
        take_step(hook, "sync folder");
        // The result can be ignored: should the removal be lost, the next run finds the same
        // incomplete journal and drops it again.
        fs.sync_folder(platform::shown_folder(folder));
        detail = "dropped the incomplete " + where + " (that change had not begun)";
        return Recovery::dropped_draft;
    }
    // A journal under the shared name that names none of this database's
    // files is another database's change: left alone.
    if (journal_name == kSharedChangeJournal &&
        std::none_of(files.begin(), files.end(),
                     [&](const ChangeJournalFile& f) { return allowed.count(platform::upper_name(f.name)) != 0; }))
        return Recovery::none;
    std::string named;
    for (const ChangeJournalFile& f : files) {
        named += (named.empty() ? "" : ", ") + f.name;
        // A separator or colon in a name could lead the joined path out of the folder, so such a
        // name is turned down even before it is looked up in `allowed`.
        if (f.name.empty() || f.name.find_first_of("/\\:") != std::string::npos || !allowed.count(platform::upper_name(f.name))) {
            detail = where + " names " + f.name + ", which is not a file of this database; nothing restored";
            return Recovery::failed;
        }
        const std::string unfit = does_not_fit(f);
        if (!unfit.empty()) {
            detail = where + " does not fit the files it names (" + f.name + ": " + unfit +
                     "); it is damaged or of another database; nothing restored and the journal kept";
            return Recovery::refused;
        }
    }
    // Each file must be as the cut-off change left it: every region old or new.
    std::vector<std::string> foreign;
    // Files that do not match are collected instead of ending the loop, so that the message can
    // name them all.
    for (const ChangeJournalFile& f : files) {
        const std::string path = platform::join_path(folder, f.name);
        if (fs.is_link(path)) {
            foreign.push_back(f.name + " (now a link)");
            continue;
        }
        const platform::Found found = fs.find(path);
        if (found == platform::Found::nothing) {
            // A missing file is expected if the change was to create it (not done yet) or to
            // remove it (already done). It is foreign only if the change was to keep it.
            if (f.old_exists && f.new_exists) foreign.push_back(f.name + " (removed)");
            continue;
        }
        if (found != platform::Found::file) {
            foreign.push_back(f.name + " (not a file)");
            continue;
        }
        const platform::Handle h = fs.open_no_follow(path, platform::Access::read, platform::Share::none);
        if (!h) {
            detail = "cannot read " + platform::join_path(folder, f.name) + "; nothing restored, " + journal_name + " kept";
            return Recovery::failed;
        }
        // The file's length must be one the cut-off change left: the old
        // one, the new one, or (a file grown by its writes) between them.
        const long long size_now = fs.size(h);
        if (size_now < 0) {
            fs.close(h);
            detail = "cannot read " + platform::join_path(folder, f.name) + "; nothing restored, " + journal_name + " kept";
            return Recovery::failed;
        }
        const std::uint64_t now_size = static_cast<std::uint64_t>(size_now);
        const std::uint64_t low = !f.old_exists ? 0 : !f.new_exists ? f.old_size : std::min(f.old_size, f.new_size);
        const std::uint64_t high = !f.new_exists ? f.old_size : !f.old_exists ? f.new_size : std::max(f.old_size, f.new_size);
        // For a file growing from 8192 to 12288 bytes, 10000 is accepted as a write cut off
        // halfway. One being removed must still have its old size, and one being created may have
        // anything from 0 to its new size.
        if (now_size < low || now_size > high) {
            fs.close(h);
            foreign.push_back(f.name + " (" + std::to_string(now_size) + " bytes long, where the change left " +
                              (low == high ? std::to_string(low) : std::to_string(low) + " to " + std::to_string(high)) +
                              ")");
            continue;
        }
        bool same = true;
        for (const ChangeRegion& r : f.regions) {
            std::vector<std::uint8_t> now;
            // The new hash is compared over this many bytes: with a new size of 6000, a region at
            // 4096 of length 4096 has 1904 new bytes.
            const std::uint64_t new_part = f.new_exists ? part_below(r.offset, r.length, f.new_size) : 0;
            // Never more than the file holds there: a journal's lengths are
            // only believed as far as the file bears them out.
            const std::uint64_t want = std::min<std::uint64_t>(std::max<std::uint64_t>(new_part, r.old_bytes.size()),
                                                               part_below(r.offset, ~std::uint64_t(0), now_size));
            if (!read_up_to(fs, h, r.offset, static_cast<std::size_t>(want), now)) {
                same = false;
                break;
            }
            // A region with no old bytes, wholly past the old end, counts as old whatever it
            // holds: the restore cuts it off or removes the file.
            const bool is_old = now.size() >= r.old_bytes.size() &&
                                std::equal(r.old_bytes.begin(), r.old_bytes.end(), now.begin());
            // The size test comes first because `now` may be shorter than new_part, and the hash
            // would then read past its end.
            const bool is_new = now.size() >= new_part &&
                                bytes_hash(now.data(), static_cast<std::size_t>(new_part)) == r.new_hash;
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
        return Recovery::refused;
    }
    for (const ChangeJournalFile& f : files) {
        const std::string path = platform::join_path(folder, f.name);
        if (!f.old_exists) {
            // A created file that is already gone needs nothing more, so its absence is no
            // failure.
            if (fs.find(path) == platform::Found::file) {
                take_step(hook, "remove " + f.name);
                if (!fs.remove(path)) {
                    detail = "cannot remove " + path + "; " + journal_name + " kept";
                    return Recovery::failed;
                }
            }
            continue;
        }
        take_step(hook, "restore " + f.name);
        // A file the change had removed is created again and filled from its old bytes; one still
        // there is restored in place.
        platform::Handle h = fs.find(path) == platform::Found::file
                                 ? fs.open_no_follow(path, platform::Access::read_write, platform::Share::none)
                                 : fs.create_new(path);
        bool ok = h != 0;
        for (const ChangeRegion& r : f.regions)
            if (ok && !r.old_bytes.empty()) ok = write_fully(fs, h, r.offset, r.old_bytes.data(), r.old_bytes.size());
        // The length is set after the writes. A file that grew from 8192 to 12288 bytes is cut
        // back to 8192; one that was shortened has already regrown through its old bytes.
        if (ok && fs.size(h) != static_cast<long long>(f.old_size)) ok = fs.truncate(h, f.old_size);
        if (ok) {
            take_step(hook, "sync " + f.name);
            ok = fs.sync(h);
        }
        if (h) ok = fs.close(h) && ok;
        // Files earlier in the list may be restored by now; the journal stays, so the whole undo
        // can be tried again.
        if (!ok) {
            detail = "cannot restore " + path + "; " + journal_name + " kept for the next run";
            return Recovery::failed;
        }
    }
    take_step(hook, "sync folder");
    // The restored files and names must be on disk before the journal is removed, otherwise a
    // power loss could keep the removal and lose the restore.
    if (!fs.sync_folder(platform::shown_folder(folder))) {
        detail = "cannot sync the folder " + platform::shown_folder(folder) + "; " + journal_name + " kept for the next run";
        return Recovery::failed;
    }
    take_step(hook, "remove journal");
    if (!fs.remove(journal_path)) {
        detail = "cannot remove " + where + " after undoing its change";
        return Recovery::failed;
    }
    take_step(hook, "sync folder");
    // The result is not needed: if the journal comes back after a power loss, the files it names
    // already hold their old bytes, and undoing once more gives the same state.
    fs.sync_folder(platform::shown_folder(folder));
    detail = "undid a change that a stop cut off (" + where + "; " + named + " restored)";
    return Recovery::rolled_back;
}

}  // namespace change
