// Sorting each key's entries and laying them out in pages of the shape that
// ascending insertion gives.
#include "tools/base/bulk_keys.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/bytes.h"
#include "engine/compare.h"

namespace tools {

namespace {

// key_less asks for NaN first, because a NaN compares false with every number and would break the
// strict order std::stable_sort needs.
bool is_nan_float(const std::uint8_t* p) { return std::isnan(std::bit_cast<float>(engine::get32(p))); }
bool is_nan_double(const std::uint8_t* p) {
    return std::isnan(std::bit_cast<double>(std::uint64_t(engine::get32(p)) | (std::uint64_t(engine::get32(p + 4)) << 32)));
}

// The number is padded with zeros to four digits: prefix KV01, t = 1 and "key" give KV010001.key.
std::string file_name(const engine::Catalog& c, int t, const char* extension) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%4.4d.%s", c.file_prefix.c_str(), t, extension);
    return name;
}

}  // namespace

std::string key_file_name_of(const engine::Catalog& c, int t) { return file_name(c, t, "key"); }
std::string data_file_name_of(const engine::Catalog& c, int t) { return file_name(c, t, "dat"); }

// Replays the page sizes alone, without moving a key. With capacity 4, four entries give 4, the
// fifth gives 2, 3 and the seventh 2, 2, 3. No entries give no pages.
std::vector<int> ascending_page_counts(std::size_t entries, int capacity) {
    // Each entry goes to the end of the last page; a full last page is split
    // first, keeping capacity - capacity/2 entries, and the entry goes into
    // the new page with the other capacity/2.
    std::vector<int> counts;
    for (std::size_t i = 0; i < entries; ++i) {
        if (counts.empty()) {
            counts.push_back(1);
        } else if (counts.back() == capacity) {
            // The two counts add up to capacity + 1 for odd capacities too: a full page of 5
            // becomes 3 and 3.
            counts.back() = capacity - capacity / 2;
            counts.push_back(capacity / 2 + 1);
        } else {
            ++counts.back();
        }
    }
    return counts;
}

// Ten entries at capacity 4 give 4, 4, 2; an exact multiple gets no short last page.
std::vector<int> full_page_counts(std::size_t entries, int capacity) {
    std::vector<int> counts(entries / static_cast<std::size_t>(capacity), capacity);
    if (entries % static_cast<std::size_t>(capacity) != 0) counts.push_back(static_cast<int>(entries % static_cast<std::size_t>(capacity)));
    return counts;
}

bool build_key_file(const engine::Catalog& c, int t, const std::vector<KeyedRecord>& records,
                    std::vector<std::uint8_t>& image, std::string& error, const KeyTieOrder* ties) {
    using namespace engine;
    // Page 1 follows the header directly, so page n starts at kFileHeaderSize + (n - 1) *
    // kPageSize. Pages must be appended in number order for this to hold.
    const RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(t)];
    image.assign(kFileHeaderSize, 0);
    const std::string name = key_file_name_of(c, t);
    std::memcpy(image.data(), name.data(), std::min<std::size_t>(name.size(), kFileNameSize));

    // Half-full pages as ascending insertion leaves them, unless the keys'
    // pages would then not fit the page numbers of a key file: then every
    // page is filled up to its capacity, as the engine's own inserts may
    // leave them.
    constexpr long kPageNumbers = 0xFFFE;  // pages 1 to 65,534; next_page must stay a page number
    long half_pages = 0;
    for (int i = 0; i < r.field_count && !records.empty(); ++i) {
        const FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
        if (f.flags & kFieldIsKey)
            half_pages += static_cast<long>(
                ascending_page_counts(records.size(), (kPageSize - kPageHeaderSize) / (f.length + 4)).size());
    }
    // Decided once for the whole file, since the keys share one run of page numbers.
    const bool fill_up = half_pages > kPageNumbers;

    long next_page = 1;
    int offset = 0;
    std::vector<std::size_t> order(records.size());
    for (int i = 0; i < r.field_count; ++i) {
        const FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
        // The offset must move on for fields that are not keys as well, as a key's place in the
        // record is the sum of the lengths before it.
        const int field_at = offset;
        offset += f.length;
        if (!(f.flags & kFieldIsKey) || records.empty()) continue;

        // Starts again from record order; otherwise the previous key's order would decide this
        // key's ties.
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        const std::vector<std::uint64_t>* rank =
            ties && static_cast<std::size_t>(i) < ties->size() && (*ties)[static_cast<std::size_t>(i)].size() == records.size()
                ? &(*ties)[static_cast<std::size_t>(i)]
                : nullptr;
        // Equal keys go by their rank where the caller gave one for each record, and keep the
        // order of `records` where ranks are missing or equal.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (key_less(f, records[a].data + field_at, records[b].data + field_at)) return true;
            if (!rank || key_less(f, records[b].data + field_at, records[a].data + field_at)) return false;
            return (*rank)[a] < (*rank)[b];
        });

        const int entry = f.length + 4;
        const int capacity = (kPageSize - kPageHeaderSize) / entry;
        const std::vector<int> counts =
            fill_up ? full_page_counts(records.size(), capacity) : ascending_page_counts(records.size(), capacity);
        if (next_page - 1 + static_cast<long>(counts.size()) > kPageNumbers) {
            error = "the keys of " + std::string(r.name) + " need more than 65,534 pages, even with every page full";
            return false;
        }
        // Each key's first page number has a two-byte slot, chosen by key_number. A key without
        // records skips this and leaves its slot 0.
        put16(image.data() + 16 + 2 * f.key_number, static_cast<std::uint16_t>(next_page));
        std::size_t taken = 0;
        for (std::size_t p = 0; p < counts.size(); ++p) {
            const long page = next_page + static_cast<long>(p);
            std::uint8_t img[kPageSize] = {};
            // Bytes 0 and 2 link to the previous and next page, with 0 at either end: a key on
            // pages 4 to 6 has the links 0/5, 4/6 and 5/0.
            put16(img + 0, static_cast<std::uint16_t>(p == 0 ? 0 : page - 1));
            put16(img + 2, static_cast<std::uint16_t>(p + 1 == counts.size() ? 0 : page + 1));
            put16(img + 4, static_cast<std::uint16_t>(counts[p]));
            put16(img + 6, static_cast<std::uint16_t>(entry));
            put16(img + 8, counts[p] == capacity ? kPageFull : 0);
            for (int e = 0; e < counts[p]; ++e, ++taken) {
                const KeyedRecord& rec = records[order[taken]];
                std::uint8_t* at = img + kPageHeaderSize + e * entry;
                // An entry is the record's address in four bytes, then the key bytes, hence
                // f.length + 4 above.
                put32(at, rec.address);
                std::memcpy(at + 4, rec.data + field_at, f.length);
            }
            image.insert(image.end(), img, img + kPageSize);
        }
        next_page += static_cast<long>(counts.size());
    }
    // The first unused page number, one past the last page written; kPageNumbers keeps it within
    // 16 bits.
    put16(image.data() + 12, static_cast<std::uint16_t>(next_page));
    return true;
}

bool key_less(const engine::FieldEntry& f, const std::uint8_t* a, const std::uint8_t* b) {
    if (f.type == 0x10 || f.type == 0x20) {
        const bool na = f.type == 0x10 ? is_nan_float(a) : is_nan_double(a);
        const bool nb = f.type == 0x10 ? is_nan_float(b) : is_nan_double(b);
        // A NaN sorts after every number, and two NaNs count as equal: (1.0, NaN) is true, (NaN,
        // 1.0) and (NaN, NaN) are false.
        if (na || nb) return !na && nb;
    }
    return engine::compare_key(f, a, b) < 0;
}

}  // namespace tools
