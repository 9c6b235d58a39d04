// The fixed numbers of the file formats: sizes of the dictionary's parts,
// of file headers, key pages and slots, the field type codes and their
// widths, and the flag bits of field entries, owner-of links and key pages.
#pragma once

#include <cstdint>

namespace format {

inline constexpr int kDictionaryHeaderSize = 128;
inline constexpr int kRecordTypeEntrySize = 46;
inline constexpr int kMemberOfLinkSize = 4;
inline constexpr int kOwnerOfLinkSize = 8;
inline constexpr int kFieldEntrySize = 40;
inline constexpr int kNameSize = 32;          // a name of at most 31 characters and its NUL
inline constexpr int kPrefixSize = 24;        // the file prefix's room in the dictionary header
inline constexpr int kMaxRecordTypes = 256;
inline constexpr int kMaxKeys = 8;
inline constexpr int kMaxPrefix = 4;
inline constexpr int kFileHeaderSize = 32;    // key and data files
inline constexpr int kFileNameSize = 12;      // DOS 8.3 name in a file header
inline constexpr int kPageSize = 512;
inline constexpr int kPageHeaderSize = 10;
inline constexpr int kMaxKeyLength = 247;     // leaves room for two entries in a page
inline constexpr int kMaxSlotLength = 1024;   // the engine's record buffers
inline constexpr int kSlotHeaderSize = 6;     // data_offset and free_link
inline constexpr int kOwnerPointersSize = 8;  // first_member, last_member
inline constexpr int kMemberPointersSize = 12;  // owner_record, prev_member, next_member
inline constexpr int kGrowthBlock = 2048;     // data files grow by this much

// Field type codes.
inline constexpr std::uint8_t FT_CHAR = 0x01;
inline constexpr std::uint8_t FT_SHORT = 0x02;
inline constexpr std::uint8_t FT_INT = 0x04;
inline constexpr std::uint8_t FT_LONG = 0x08;
inline constexpr std::uint8_t FT_FLOAT = 0x10;
inline constexpr std::uint8_t FT_DOUBLE = 0x20;
inline constexpr std::uint8_t FT_UNSIGNED = 0x80;
inline constexpr std::uint8_t FT_UCHAR = FT_CHAR | FT_UNSIGNED;
inline constexpr std::uint8_t FT_USHORT = FT_SHORT | FT_UNSIGNED;
inline constexpr std::uint8_t FT_UINT = FT_INT | FT_UNSIGNED;
inline constexpr std::uint8_t FT_ULONG = FT_LONG | FT_UNSIGNED;

// Flag bits.
inline constexpr std::uint8_t kFieldIsKey = 0x01;     // field entry flags bit 0
inline constexpr std::uint16_t kSetOrdered = 0x0001;  // owner-of link flags bit 0
inline constexpr std::uint16_t kPageFull = 0x0001;    // key page flags bit 0

// One of the ten type codes a dictionary may give a field.
inline bool known_type(std::uint8_t type) {
    switch (type) {
        case FT_CHAR: case FT_SHORT: case FT_INT: case FT_LONG: case FT_FLOAT: case FT_DOUBLE:
        case FT_UCHAR: case FT_USHORT: case FT_UINT: case FT_ULONG: return true;
        default: return false;
    }
}

// The width of a number of the type's kind: 1 for characters and texts,
// 2, 4 or 8 for the others (the unsigned bit ignored).
inline int type_width(std::uint8_t type) {
    switch (static_cast<std::uint8_t>(type & ~FT_UNSIGNED)) {
        case FT_SHORT: case FT_INT: return 2;
        case FT_LONG: case FT_FLOAT: return 4;
        case FT_DOUBLE: return 8;
        default: return 1;
    }
}

// The number of bytes the key comparison reads of a field of this type and
// length, or 0 when it reads the field's own length (text) or nothing
// (unknown codes). A key or order field shorter than this would be read
// past its end.
inline int compared_width(std::uint8_t type, std::uint16_t length) {
    switch (type) {
        case FT_CHAR: case FT_UCHAR: return length == 1 ? 1 : 0;
        case FT_SHORT: case FT_INT: case FT_USHORT: case FT_UINT: return 2;
        case FT_LONG: case FT_ULONG: case FT_FLOAT: return 4;
        case FT_DOUBLE: return 8;
        default: return 0;
    }
}

}  // namespace format
