// Sorting each key's entries and laying them out in pages of the shape that
// ascending insertion gives.
#include "tools/records/bulk_keys.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "format/bytes.h"
#include "format/key_file.h"
#include "engine/compare.h"

namespace tools {

namespace {

bool is_nan_float(const std::uint8_t* p) { return std::isnan(std::bit_cast<float>(format::get32(p))); }
bool is_nan_double(const std::uint8_t* p) {
    return std::isnan(std::bit_cast<double>(std::uint64_t(format::get32(p)) | (std::uint64_t(format::get32(p + 4)) << 32)));
}

}  // namespace

std::vector<int> ascending_page_counts(std::size_t entries, int capacity) {
    // Each entry goes to the end of the last page; a full last page is split
    // first, keeping capacity - capacity/2 entries, and the entry goes into
    // the new page with the other capacity/2.
    std::vector<int> counts;
    for (std::size_t i = 0; i < entries; ++i) {
        if (counts.empty()) {
            counts.push_back(1);
        } else if (counts.back() == capacity) {
            counts.back() = capacity - capacity / 2;
            counts.push_back(capacity / 2 + 1);
        } else {
            ++counts.back();
        }
    }
    return counts;
}

std::vector<int> full_page_counts(std::size_t entries, int capacity) {
    std::vector<int> counts(entries / static_cast<std::size_t>(capacity), capacity);
    const std::size_t rest = entries % static_cast<std::size_t>(capacity);
    if (rest != 0) counts.push_back(static_cast<int>(rest));
    return counts;
}

// Text keys in key order without a folding compare per step: each value
// folded once (ASCII letters to upper case, cut at its first zero byte,
// zeros after), which bytewise is the order of the key's compare; its first
// sixteen bytes as two numbers decide most steps. Equal values follow their
// ranks, then the records' order, as the stable sort gives.
namespace {

// Byte `j` of text value `v` folded.
inline std::uint8_t folded_at(const std::uint8_t* v, std::size_t j) {
    return v[j] >= 'a' && v[j] <= 'z' ? static_cast<std::uint8_t>(v[j] - 32) : v[j];
}

// The folded values after their first sixteen bytes compared (-1, 0, 1).
int compare_rest(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) {
    // Neither value ends within its first sixteen bytes here: equal heads
    // with a zero in them are equal to the end.
    for (std::size_t j = 16; j < len; ++j) {
        const std::uint8_t x = a[j] == 0 ? 0 : folded_at(a, j), y = b[j] == 0 ? 0 : folded_at(b, j);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}

void sort_texts(const std::vector<KeyedRecord>& records, int field_at, int length,
                const std::vector<std::uint64_t>* rank, std::vector<std::size_t>& order) {
    const std::size_t n = records.size();
    const std::size_t len = static_cast<std::size_t>(length);
    struct Item {
        std::uint64_t head, next;  // the first sixteen bytes
        std::uint32_t index;
    };
    std::vector<Item> items(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t* v = records[k].data + field_at;
        std::uint8_t out[16] = {};
        for (std::size_t j = 0; j < len && j < 16 && v[j] != 0; ++j) out[j] = folded_at(v, j);
        std::uint64_t head = 0, next = 0;
        for (std::size_t j = 0; j < 8; ++j) head = head << 8 | out[j];
        for (std::size_t j = 8; j < 16; ++j) next = next << 8 | out[j];
        items[k] = {head, next, static_cast<std::uint32_t>(k)};
    }
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.head != b.head) return a.head < b.head;
        if (a.next != b.next) return a.next < b.next;
        if (len > 16 && (a.next & 0xFF) != 0) {
            const int c = compare_rest(records[a.index].data + field_at, records[b.index].data + field_at, len);
            if (c != 0) return c < 0;
        }
        if (rank && (*rank)[a.index] != (*rank)[b.index]) return (*rank)[a.index] < (*rank)[b.index];
        return a.index < b.index;
    });
    for (std::size_t k = 0; k < n; ++k) order[k] = items[k].index;
}

}  // namespace

bool build_key_file(const format::Catalog& c, int t, const std::vector<KeyedRecord>& records,
                    std::vector<std::uint8_t>& image, std::string& error, const KeyTieOrder* ties) {
    const format::RecordTypeEntry& r = c.record_types[static_cast<std::size_t>(t)];
    format::KeyHeader header = format::new_key_header(format::key_file_name(c, t));
    image.assign(format::kFileHeaderSize, 0);

    // Half-full pages as ascending insertion leaves them, unless the keys'
    // pages would then not fit the page numbers of a key file: then every
    // page is filled up to its capacity, as the engine's own inserts may
    // leave them.
    constexpr long kPageNumbers = 0xFFFE;  // pages 1 to 65,534; next_page must stay a page number
    long half_pages = 0;
    for (int i = 0; i < r.field_count && !records.empty(); ++i) {
        const format::FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
        if (f.flags & format::kFieldIsKey)
            half_pages += static_cast<long>(
                ascending_page_counts(records.size(), format::page_capacity(format::key_entry_size(f.length))).size());
    }
    const bool fill_up = half_pages > kPageNumbers;
    if (!fill_up) image.reserve(format::kFileHeaderSize + std::size_t(half_pages) * format::kPageSize);

    long next_page = 1;
    int offset = 0;
    std::vector<std::size_t> order(records.size());
    for (int i = 0; i < r.field_count; ++i) {
        const format::FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
        const int field_at = offset;
        offset += f.length;
        if (!(f.flags & format::kFieldIsKey) || records.empty()) continue;

        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        const std::vector<std::uint64_t>* rank =
            ties && static_cast<std::size_t>(i) < ties->size() && (*ties)[static_cast<std::size_t>(i)].size() == records.size()
                ? &(*ties)[static_cast<std::size_t>(i)]
                : nullptr;
        if ((f.type == format::FT_CHAR || f.type == format::FT_UCHAR) && f.length > 1)
            sort_texts(records, field_at, f.length, rank, order);
        else
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                if (key_less(f, records[a].data + field_at, records[b].data + field_at)) return true;
                if (!rank || key_less(f, records[b].data + field_at, records[a].data + field_at)) return false;
                return (*rank)[a] < (*rank)[b];
            });

        const int entry = format::key_entry_size(f.length);
        const int capacity = format::page_capacity(entry);
        const std::vector<int> counts =
            fill_up ? full_page_counts(records.size(), capacity) : ascending_page_counts(records.size(), capacity);
        if (next_page - 1 + static_cast<long>(counts.size()) > kPageNumbers) {
            error = "the keys of " + std::string(r.name) + " need more than 65,534 pages, even with every page full";
            return false;
        }
        header.first_page[f.key_number] = static_cast<std::uint16_t>(next_page);
        std::size_t taken = 0;
        for (std::size_t p = 0; p < counts.size(); ++p) {
            const long page = next_page + static_cast<long>(p);
            std::uint8_t img[format::kPageSize] = {};
            format::encode_page_header(
                format::live_page_header(static_cast<std::uint16_t>(p == 0 ? 0 : page - 1),
                                         static_cast<std::uint16_t>(p + 1 == counts.size() ? 0 : page + 1), counts[p],
                                         entry),
                img);
            for (int e = 1; e <= counts[p]; ++e, ++taken) {
                const KeyedRecord& rec = records[order[taken]];
                std::uint8_t* at = format::entry_at(img, entry, e);
                format::set_entry_address(at, rec.address);
                std::memcpy(format::entry_value(at), rec.data + field_at, f.length);
            }
            image.insert(image.end(), img, img + format::kPageSize);
        }
        next_page += static_cast<long>(counts.size());
    }
    header.next_page = static_cast<std::uint16_t>(next_page);
    const auto bytes = format::encode_key_header(header);
    std::copy(bytes.begin(), bytes.end(), image.begin());
    return true;
}

bool key_less(const format::FieldEntry& f, const std::uint8_t* a, const std::uint8_t* b) {
    if (f.type == format::FT_FLOAT || f.type == format::FT_DOUBLE) {
        const bool na = f.type == format::FT_FLOAT ? is_nan_float(a) : is_nan_double(a);
        const bool nb = f.type == format::FT_FLOAT ? is_nan_float(b) : is_nan_double(b);
        if (na || nb) return !na && nb;
    }
    return engine::compare_key(f, a, b) < 0;
}

}  // namespace tools
