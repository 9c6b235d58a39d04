// Reading what the old key chains still tell of the order of equal values,
// and building the new key file.
#include "tools/kvrepair/repair_keys.h"

#include <algorithm>
#include <map>

#include "format/key_file.h"
#include "engine/compare.h"
#include "tools/records/bulk_keys.h"

namespace tools::repair {

namespace {

// Reads the old key file's chains and builds the new key file from the live records. Chain reading
// goes through walk_old_key, which hands out entries page by page until a check fails, so callers
// keep what came before the break. old_positions turns those entries into ranks, and
// rebuild_key_file passes the ranks to the bulk builder to order equal values. The rebuild depends
// on the live flags and slot contents in the Database, so these must be settled before it runs.
constexpr std::uint64_t kNotInOldKey = std::uint64_t(1) << 40;

// Calls `entry(address, value)` for each entry of the old chain of key
// field `field`, in chain order, until the chain breaks (a page beyond the
// file, a page met twice, a bad entry size or count).
template <typename F>
bool walk_old_key(const Database& db, int t, int field, F entry) {
    const std::vector<std::uint8_t>* file = db.keys[static_cast<std::size_t>(t)];
    // A missing file, or one shorter than its header, counts as a broken chain, not as an empty
    // one.
    if (!file || file->size() < std::size_t(format::kFileHeaderSize)) return false;
    const std::vector<std::uint8_t>& k = *file;
    const format::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(field)];
    const int size = format::key_entry_size(f.length);
    const int capacity = format::page_capacity(size);
    // One flag per 16-bit page number stops a looping chain: pages 3, 5, 3 hand out the entries of
    // 3 and 5 once, then return false.
    std::vector<bool> seen(65536, false);
    // Page 0 ends a chain, so a key whose first page is 0 has no entries and still counts as fully
    // read.
    for (unsigned p = format::header_first_page(k.data(), f.key_number); p != 0;) {
        if (seen[p]) return false;
        seen[p] = true;
        const std::size_t start = format::page_offset(static_cast<std::uint16_t>(p));
        // The whole page must lie inside the file before its count, entries or right link are
        // read.
        if (start + format::kPageSize > k.size()) return false;
        const std::uint8_t* img = k.data() + start;
        const int count = format::entry_count(img);
        // The catalog's entry size decides, not the page's own, and an empty page counts as a
        // break too.
        if (format::entry_size(img) != size || count < 1 || count > capacity) return false;
        for (int e = 1; e <= count; ++e) {
            const std::uint8_t* at = format::entry_at(img, size, e);
            entry(format::entry_address(at), format::entry_value(at));
        }
        p = format::right_page(img);
    }
    return true;
}

// Position in the old chain of key field `field` of each live record whose
// entry there holds the record's value; the walk stops where the chain
// breaks (a page beyond the file, a page met twice, a bad entry size or
// count).
std::map<std::uint32_t, std::uint64_t> old_positions(const Database& db, int t, int field) {
    std::map<std::uint32_t, std::uint64_t> at;
    const format::FieldEntry& f = db.catalog.fields[static_cast<std::size_t>(field)];
    const DataImage& d = db.data[static_cast<std::size_t>(t)];
    const Layout& l = db.layouts[static_cast<std::size_t>(t)];
    int offset = 0;
    const auto& r = db.catalog.record_types[static_cast<std::size_t>(t)];
    for (int i = r.first_field; i < field; ++i) offset += db.catalog.fields[static_cast<std::size_t>(i)].length;
    std::uint64_t position = 0;
    walk_old_key(db, t, field, [&](std::uint32_t a, const std::uint8_t* value) {
        // Skipped entries use up a position as well: entries for a dead slot, then slots 3 and 9,
        // give 3 position 1 and 9 position 2.
        const std::uint64_t here = position++;
        // is_live also rejects addresses out of range, so a damaged entry never reaches d.slot. Of
        // several matching entries for a record the first counts.
        if (!d.is_live(a) || at.count(a)) return;
        // An entry with an outdated value is passed over, and a later entry with the right value
        // can still set the position.
        if (engine::compare_key(f, value, d.slot(a) + l.data_offset + offset) == 0) at.emplace(a, here);
    });
    return at;
}

}  // namespace

std::vector<OldKeyEntry> old_key_entries(const Database& db, int t, bool* complete) {
    std::vector<OldKeyEntry> out;
    bool whole = true;
    // The walk stands left of && so that it runs for this key even when an earlier chain broke.
    for (int field : db.layouts[static_cast<std::size_t>(t)].key_fields)
        whole = walk_old_key(db, t, field,
                             [&](std::uint32_t a, const std::uint8_t* value) { out.push_back({field, a, value}); }) &&
                whole;
    if (complete) *complete = whole;
    return out;
}

// The field is a catalog-wide index: with first_field 10 and lengths 4 and 8, field 12 lies at
// offset 12.
int field_offset_in(const Database& db, int t, int field) {
    int offset = 0;
    const auto& r = db.catalog.record_types[static_cast<std::size_t>(t)];
    for (int i = r.first_field; i < field; ++i) offset += db.catalog.fields[static_cast<std::size_t>(i)].length;
    return offset;
}

// The addresses come out ascending and without repeats, but unchecked: a damaged entry may name
// slot 0 or one past the end.
std::vector<std::uint32_t> addresses_in_old_keys(const Database& db, int t) {
    std::vector<std::uint32_t> out;
    for (int field : db.layouts[static_cast<std::size_t>(t)].key_fields)
        walk_old_key(db, t, field, [&](std::uint32_t a, const std::uint8_t*) { out.push_back(a); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool rebuild_key_file(const Database& db, int t, std::vector<std::uint8_t>& image, std::string& error,
                      Report& report) {
    const DataImage& d = db.data[static_cast<std::size_t>(t)];
    const Layout& l = db.layouts[static_cast<std::size_t>(t)];
    const auto& r = db.catalog.record_types[static_cast<std::size_t>(t)];
    std::vector<KeyedRecord> records;
    for (std::uint32_t a = 1; a <= d.slots; ++a)
        if (d.live[a]) records.push_back({a, d.slot(a) + l.data_offset});
    // Indexed by the field's ordinal within the type; fields that are not keys keep an empty list.
    KeyTieOrder ties(r.field_count);
    std::string missing;
    for (int field : l.key_fields) {
        const auto at = old_positions(db, t, field);
        auto& rank = ties[static_cast<std::size_t>(field - r.first_field)];
        std::size_t absent = 0;
        for (const KeyedRecord& rec : records) {
            auto it = at.find(rec.address);
            // Ranks are pushed in the order of records, so both lists match by index. Records
            // absent from the old chain sort after those found, by slot: slots 3 and 8 get 2^40 +
            // 3 and 2^40 + 8.
            rank.push_back(it == at.end() ? kNotInOldKey + rec.address : it->second);
            absent += it == at.end() ? 1 : 0;
        }
        if (absent > 0) {
            const char* name = db.catalog.fields[static_cast<std::size_t>(field)].name;
            missing += std::string(missing.empty() ? "" : ", ") + std::to_string(absent) + " missing from key " + name;
        }
    }
    // On failure nothing has been added to the report yet.
    if (!build_key_file(db.catalog, t, records, image, error, &ties)) return false;
    report.change(db.key_names[static_cast<std::size_t>(t)], "",
                  std::string(db.keys[static_cast<std::size_t>(t)] ? "rebuilt" : "missing; built") + " from " +
                      std::to_string(records.size()) + " live records" + (missing.empty() ? "" : " (" + missing + ")"));
    return true;
}

}  // namespace tools::repair
