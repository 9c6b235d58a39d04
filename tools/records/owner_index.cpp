// The records of the owner types an input names, found through their first
// key's pages, or by a scan of their slots where the key cannot be used.
#include "tools/records/owner_index.h"

#include <algorithm>

#include "engine/compare.h"
#include "format/catalog.h"
#include "format/codes.h"
#include "format/data_file.h"
#include "format/key_file.h"
#include "platform/path_parts.h"
#include "tools/records/field_values.h"

namespace tools {

// What is known of one record type, built by type() on first use and kept for the life of the
// index. chain and firsts run in parallel: the page chain[i] starts with the value at firsts[i *
// key length], so matches can pick a page without reading the file. Both are meaningful only while
// state is usable.
struct OwnerIndex::Type {
    DataFile d;
    long live = 0;
    const format::FieldEntry* key = nullptr;  // the first key field
    int key_offset = 0;                       // in the data
    // Leaves unread at the first question that needs the key, and may later fall from usable to
    // unusable; nothing sets it back.
    enum class Key { unread, usable, unusable } state = Key::unread;
    std::string key_path;
    std::vector<std::uint16_t> chain;  // the key's pages in chain order
    std::vector<std::uint8_t> firsts;  // the first value of each, key length bytes each
    // Zero stands for not open.
    platform::Handle key_handle = 0, data_handle = 0;  // kept open between questions
};

OwnerIndex::OwnerIndex(platform::FileSystem& files, std::string folder, const format::Catalog& c)
    : files_(files), folder_(std::move(folder)), c_(c), types_(c.record_types.size()) {}

OwnerIndex::~OwnerIndex() { release(); }

// Closes the files but keeps what was learned from them, so a later question reopens a file
// through opened() without reading the key's chain again.
void OwnerIndex::release() {
    for (auto& p : types_) {
        if (!p) continue;
        if (p->key_handle) files_.close(p->key_handle);
        if (p->data_handle) files_.close(p->data_handle);
        // Zeroing lets the destructor call this again without a double close, and makes opened()
        // open afresh.
        p->key_handle = p->data_handle = 0;
    }
}

// Takes the handle by reference so that the open file is remembered in its Type. A handle still
// zero after a failed open is tried again on the next call.
platform::Handle OwnerIndex::opened(platform::Handle& h, const std::string& path) {
    if (!h) h = files_.open(path, platform::Access::read, platform::Share::none);
    return h;
}

// Loads a type once. The entry is stored before the data file is read, so a type whose reading
// added to damage_ is not read, or reported, a second time.
OwnerIndex::Type& OwnerIndex::type(int t) {
    auto& p = types_[static_cast<std::size_t>(t)];
    if (p) return *p;
    p = std::make_unique<Type>();
    read_data_file(files_, c_, t, folder_, p->d, damage_);
    p->live = static_cast<long>(p->d.slots) - static_cast<long>(p->d.free.size());
    const auto& r = c_.record_types[static_cast<std::size_t>(t)];
    int offset = 0;
    for (int i = 0; i < r.field_count; ++i) {
        const format::FieldEntry& f = c_.fields[static_cast<std::size_t>(r.first_field + i)];
        if (f.flags & format::kFieldIsKey) {
            p->key = &f;
            p->key_offset = offset;
            break;
        }
        // Fields lie end to end, so the key's offset is the sum of the lengths before it: after
        // fields of 4 and 2 bytes it is 6.
        offset += f.length;
    }
    return *p;
}

// Walks the live slots of the types that own others and adds what it finds to damage_. Since
// matches refuses to answer while damage_ holds anything, one bad slot here stops the lookups for
// all types.
void OwnerIndex::check_owner_types() {
    for (std::size_t t = 0; t < c_.record_types.size(); ++t) {
        if (c_.record_types[t].owner_of_count == 0) continue;
        const DataFile& d = type(static_cast<int>(t)).d;
        const std::size_t length = c_.record_types[t].data_length;
        // The window covers at least about 1 MiB: slots of 512 bytes give 2048 slots. The inner
        // max keeps a slot length of zero from dividing by zero.
        SlotWindow window(d, std::max<std::uint32_t>(scan_span(d), static_cast<std::uint32_t>((1u << 20) / std::max<std::size_t>(1, d.slot_length))));
        for (std::uint32_t a = 1; a <= d.slots; ++a) {
            if (!d.live(a)) continue;
            const std::uint8_t* s = window.slot(a);
            if (!s) {
                damage_.push_back(d.name + ": slot " + std::to_string(a) + ": cannot be read");
                // Gives up on this type only; the loop goes on to the next one. A bad data offset,
                // by contrast, is noted and the walk continues.
                break;
            }
            if (format::slot_data_offset(s) + length > d.slot_length)
                damage_.push_back(d.name + ": slot " + std::to_string(a) + ": its data offset lies outside the slot");
        }
    }
}

long OwnerIndex::count(int t) { return type(t).live; }

// Turns a zero-based position among the live records into a slot address. The position must be
// below count(t); a larger one ends at the last slot, live or not.
std::uint32_t OwnerIndex::address(int t, long position) {
    const DataFile& d = type(t).d;
    // The smallest slot with position + 1 live slots up to it.
    const long rank = position + 1;
    std::uint32_t lo = 1, hi = d.slots;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        // Live slots up to mid are mid less the free ones up to mid, which needs d.free in
        // ascending order. With 5 slots and 2 and 3 free, position 1 has rank 2: mid 3 gives 1,
        // mid 4 gives 2, and the answer is slot 4.
        const long up_to = static_cast<long>(mid) -
                           static_cast<long>(std::upper_bound(d.free.begin(), d.free.end(), mid) - d.free.begin());
        if (up_to >= rank) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// Reads the key's page links and first values once; false when the key
// cannot stand for the data (the scan is used instead).
bool OwnerIndex::read_key(Type& k, int t) {
    const format::FieldEntry* f = k.key;
    if (!f || f->length == 0 || f->key_number >= format::kMaxKeys) return false;
    switch (f->type) {
        case format::FT_CHAR: case format::FT_UCHAR: case format::FT_SHORT: case format::FT_INT:
        case format::FT_USHORT: case format::FT_UINT: case format::FT_LONG: case format::FT_ULONG: break;
        default: return false;  // float keys hold a NaN anywhere
    }
    const int length = f->length;
    const int size = format::key_entry_size(length);
    if (size > format::kPageSize - format::kPageHeaderSize) return false;
    k.key_path = platform::join_path(folder_, format::key_file_name(c_, t));
    const platform::Handle h = opened(k.key_handle, k.key_path);
    if (!h) return false;
    const long long file_size = files_.size(h);
    std::uint8_t header[format::kFileHeaderSize];
    if (file_size < format::kFileHeaderSize || files_.read_at(h, 0, header, sizeof header) != sizeof header) return false;
    format::KeyHeader kh;
    if (!format::decode_key_header(header, kh)) return false;
    const std::uint16_t first = kh.first_page[f->key_number];
    // A key without pages agrees with the data only if there are no live records.
    if (first == 0) return k.live == 0;
    // Pages count from 1 and are bounded both by the whole pages in the file and by the header: 10
    // pages in the file with next_page 8 leave 7. A next_page of 0 gives none instead of wrapping
    // round.
    const std::uint32_t pages = std::min<std::uint32_t>(
        static_cast<std::uint32_t>((file_size - format::kFileHeaderSize) / format::kPageSize),
        kh.next_page > 0 ? kh.next_page - 1u : 0u);
    if (first > pages) return false;
    // Each page's right link, count and first value, read in large blocks.
    std::vector<std::uint16_t> right(pages + 1, 0), left(pages + 1, 0), counts(pages + 1, 0);
    std::vector<std::uint8_t> value(std::size_t(pages + 1) * std::size_t(length), 0);
    std::vector<bool> fits(pages + 1, false);
    const std::uint32_t block = 512;
    std::vector<std::uint8_t> buffer(std::size_t(block) * format::kPageSize);
    const int capacity = format::page_capacity(size);
    for (std::uint32_t p = 1; p <= pages; p += block) {
        // The last block may be short: 1000 pages are read as 512 and then 488.
        const std::uint32_t n = std::min(block, pages - p + 1);
        const std::size_t want = std::size_t(n) * format::kPageSize;
        if (files_.read_at(h, format::page_offset(static_cast<std::uint16_t>(p)), buffer.data(), want) !=
            static_cast<long>(want))
            return false;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* img = buffer.data() + std::size_t(i) * format::kPageSize;
            const std::uint32_t q = p + i;
            right[q] = format::right_page(img);
            left[q] = format::left_page(img);
            counts[q] = format::entry_count(img);
            // A page that does not fit is only marked here, because it may lie outside this key's
            // chain; it counts against the key when the walk below reaches it.
            fits[q] = format::entry_size(img) == size && counts[q] >= 1 && counts[q] <= capacity;
            if (fits[q])
                std::copy_n(format::entry_value(format::entry_at(img, size, 1)), length,
                            value.begin() + std::ptrdiff_t(q) * length);
        }
    }
    std::vector<bool> seen(pages + 1, false);
    long entries = 0;
    std::uint16_t prev = 0;
    for (std::uint16_t p = first; p != 0; p = right[p]) {
        // The seen mark ends a chain that loops, and the left link must name the page just left,
        // which is 0 for the first page.
        if (p > pages || seen[p] || !fits[p] || left[p] != prev) return false;
        seen[p] = true;
        const std::uint8_t* v = value.data() + std::size_t(p) * std::size_t(length);
        // First values may repeat from page to page but must not fall, or the binary search in
        // matches would miss pages.
        if (!k.chain.empty() &&
            engine::compare_key(*f, k.firsts.data() + k.firsts.size() - std::size_t(length), v) > 0)
            return false;
        k.chain.push_back(p);
        k.firsts.insert(k.firsts.end(), v, v + length);
        entries += counts[p];
        prev = p;
    }
    // The chain must hold as many entries as there are live records; with fewer, a lookup could
    // leave out an owner without any sign of it.
    return entries == k.live;
}

// Appends matching positions in ascending order. On false, positions may already hold some
// matches.
bool OwnerIndex::scan(Type& k, int t, const std::uint8_t* key, std::vector<long>& positions) {
    const DataFile& d = k.d;
    if (k.data_handle) files_.close(k.data_handle);  // the window opens the file itself
    k.data_handle = 0;
    const std::string want = match_key(*k.key, key);
    const std::size_t length = c_.record_types[static_cast<std::size_t>(t)].data_length;
    SlotWindow window(d, scan_span(d));
    long at = 0;
    for (std::uint32_t a = 1; a <= d.slots; ++a) {
        if (!d.live(a)) continue;
        const std::uint8_t* s = window.slot(a);
        if (!s) {
            damage_.push_back(d.name + ": slot " + std::to_string(a) + ": cannot be read");
            return false;
        }
        const std::size_t offset = format::slot_data_offset(s);
        if (offset + length > d.slot_length) {
            damage_.push_back(d.name + ": slot " + std::to_string(a) + ": its data offset lies outside the slot");
            return false;
        }
        if (match_key(*k.key, s + offset + std::size_t(k.key_offset)) == want) positions.push_back(at);
        // Advances for live slots whether they match or not, so positions use the same numbering
        // as address().
        ++at;
    }
    return true;
}

// True with empty positions means that no record has this key. False means there is no answer:
// damage was recorded for some type, this type has no key field, or the scan failed.
bool OwnerIndex::matches(int t, const std::uint8_t* key, std::vector<long>& positions) {
    positions.clear();
    Type& k = type(t);
    if (!damage_.empty() || !k.key) return false;
    if (k.live == 0) return true;
    if (k.state == Type::Key::unread) k.state = read_key(k, t) ? Type::Key::usable : Type::Key::unusable;
    if (k.state == Type::Key::unusable) return scan(k, t, key, positions);
    const format::FieldEntry& f = *k.key;
    const std::size_t length = f.length;
    const int size = format::key_entry_size(f.length);
    const std::size_t n = k.chain.size();
    // The first page whose first value is not below the key; equal values
    // may begin on the page before it.
    std::size_t lo = 0, hi = n;
    // With first values 10, 20, 20, 30 and key 20, lo ends at 1, and reading starts at page 0,
    // whose tail may already hold 20s.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (engine::compare_key(f, k.firsts.data() + mid * length, key) < 0) lo = mid + 1;
        else hi = mid;
    }
    std::vector<std::uint32_t> found;
    bool ok = true;
    {
        const platform::Handle h = opened(k.key_handle, k.key_path);
        if (!h) ok = false;
        std::uint8_t img[format::kPageSize];
        for (std::size_t i = lo > 0 ? lo - 1 : 0; ok && i < n; ++i) {
            // The page before lo is exempt from this test, its first value being below the key.
            // From lo on, a first value above the key ends the walk without a read.
            if (i + 1 > lo && engine::compare_key(f, k.firsts.data() + i * length, key) > 0) break;
            if (files_.read_at(h, format::page_offset(k.chain[i]), img, sizeof img) != static_cast<long>(sizeof img) ||
                format::entry_size(img) != size) {
                ok = false;
                break;
            }
            // Entries ascend along the chain, so the first one above the key ends both loops. A
            // page that runs out before that leads on to the next, where equal values may
            // continue.
            bool past = false;
            for (int e = 1; e <= format::entry_count(img) && !past; ++e) {
                const std::uint8_t* entry = format::entry_at(img, size, e);
                const int cmp = engine::compare_key(f, format::entry_value(entry), key);
                if (cmp == 0) found.push_back(format::entry_address(entry));
                past = cmp > 0;
            }
            if (past) break;
        }
    }
    // Each record found is checked against its data: a key at odds with the
    // data is left for the scan.
    std::sort(found.begin(), found.end());
    // One record listed twice under the same value shows that the key is at odds with the data.
    if (ok && std::adjacent_find(found.begin(), found.end()) != found.end()) ok = false;
    if (ok && !found.empty()) {
        const DataFile& d = k.d;
        const std::string want = match_key(f, key);
        const std::size_t data_length = c_.record_types[static_cast<std::size_t>(t)].data_length;
        const platform::Handle h = opened(k.data_handle, d.path);
        if (!h) ok = false;
        std::vector<std::uint8_t> slot(d.slot_length);
        for (std::size_t i = 0; ok && i < found.size(); ++i) {
            const std::uint32_t a = found[i];
            if (!d.live(a) ||
                files_.read_at(h, format::slot_position(a, static_cast<std::uint32_t>(d.slot_length)), slot.data(),
                               slot.size()) != static_cast<long>(slot.size())) {
                ok = false;
                break;
            }
            const std::size_t offset = format::slot_data_offset(slot.data());
            if (offset + data_length > d.slot_length ||
                match_key(f, slot.data() + offset + std::size_t(k.key_offset)) != want) {
                ok = false;
                break;
            }
            // Brought to the zero-based numbering that scan and address() use.
            positions.push_back(d.position(a) - 1);
        }
    }
    if (ok) return true;
    // The key is given up for good, so later questions about this type go straight to the scan.
    k.state = Type::Key::unusable;
    // Records accepted before the failure must go, since scan appends and would list them again.
    positions.clear();
    return scan(k, t, key, positions);
}

}  // namespace tools
