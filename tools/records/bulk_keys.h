// Key files built in one go from a record type's records, for kvload. Each
// key's entries are sorted by the key's value (equal values in the order of
// the records given), and its chain has the shape that adding the entries
// one at a time in that order would leave: every page but the last holds
// half its capacity rounded up, the last one the rest (a key that fits one
// page has one page). When those pages would not fit the 65,534 page
// numbers of a key file, every page is filled up instead (the last one
// holds the rest). The keys' pages are numbered from 1, key after key in
// the order of the record type's fields; the free-page chain is empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/dictionary.h"

namespace tools {

// A record for the key builder: its address and its data.
struct KeyedRecord {
    std::uint32_t address = 0;
    const std::uint8_t* data = nullptr;  // the record type's data_length bytes
};

// Entry counts of the pages of a chain of `entries` entries of a page
// capacity of `capacity` (at least 2), as ascending insertion leaves them.
std::vector<int> ascending_page_counts(std::size_t entries, int capacity);
// The same with every page full but the last.
std::vector<int> full_page_counts(std::size_t entries, int capacity);

// For each field of a record type (by its ordinal in the type), a rank per
// record given that orders equal values of that key (lower first); an
// empty list keeps the records' order for that key.
using KeyTieOrder = std::vector<std::vector<std::uint64_t>>;

// The complete key file (32-byte header and pages) of record type `t` of the
// catalog, holding every key of the type for the records given. False with
// `error` only when even full pages do not fit in a key file's page numbers.
// With `ties`, equal values of a key follow its ranks instead.
bool build_key_file(const format::Catalog& c, int t, const std::vector<KeyedRecord>& records,
                    std::vector<std::uint8_t>& image, std::string& error, const KeyTieOrder* ties = nullptr);

// A strict weak order that agrees with compare_key wherever compare_key is
// one: for float and double keys it places NaN, which compare_key finds
// equal to every value, after all numbers.
bool key_less(const format::FieldEntry& f, const std::uint8_t* a, const std::uint8_t* b);

}  // namespace tools
