// The dictionary file: a 128-byte header, then the record type entries, the
// member-of links, the owner-of links and the field entries, back to back.
// Decoding it into a catalog, checking that a catalog can be worked with,
// and encoding a catalog into the file's bytes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/catalog.h"

namespace format {

// Sizes of the parts of a dictionary file, from its header.
struct DictionaryCounts {
    int record_types = 0, member_of_links = 0, owner_of_links = 0, fields = 0;
    std::size_t file_size() const {
        return kDictionaryHeaderSize + std::size_t(kRecordTypeEntrySize) * record_types +
               std::size_t(kMemberOfLinkSize) * member_of_links +
               std::size_t(kOwnerOfLinkSize) * owner_of_links + std::size_t(kFieldEntrySize) * fields;
    }
};
// The counts of a header's 128 bytes.
DictionaryCounts dictionary_counts(const std::uint8_t* header);
// The counts of a catalog's arrays.
DictionaryCounts dictionary_counts(const Catalog& c);

// Decodes a whole dictionary image (header and arrays, nothing missing;
// bytes behind the field entries are not read). Returns false when the
// image is shorter than its header says.
bool decode_dictionary(std::span<const std::uint8_t> bytes, Catalog& out);
inline bool decode_dictionary(const std::uint8_t* bytes, std::size_t size, Catalog& out) {
    return decode_dictionary(std::span<const std::uint8_t>(bytes, size), out);
}

// Checks a decoded dictionary; returns an empty string when the engine can
// work with it without reading or writing outside its tables, records,
// pages or buffers, or else what is wrong.
std::string validate_catalog(const Catalog& c);

// Sets the catalog's file prefix, in its header too (at most 23
// characters; the engine takes at most 4).
void set_file_prefix(Catalog& c, const std::string& prefix);

// The file image of a catalog: its header with the counts of its arrays,
// then the arrays. decode_dictionary of the result gives the catalog back.
std::vector<std::uint8_t> encode_dictionary(const Catalog& c);

}  // namespace format
