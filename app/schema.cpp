// Field reads and writes within a record area, bounded by the field's place
// and by the area.
#include "app/schema.h"

#include <algorithm>
#include <cstring>

namespace app {

namespace {

// The part of the area a field covers, cut at the end of the area.
std::size_t usable_width(FieldPlace place) {
    // Besides refusing a field outside the area, this keeps the unsigned subtraction below from
    // wrapping to a huge width.
    if (place.offset >= kRecordAreaSize) return 0;
    // A field at offset 1000 with width 81 is cut to the 24 bytes left in the area.
    return std::min(place.width, kRecordAreaSize - place.offset);
}

std::uint64_t read_le(const RecordArea& area, FieldPlace place, std::size_t bytes) {
    // The smallest of the integer's size, the field's width and the room left wins. Bytes beyond
    // it are not read and count as zero.
    const std::size_t n = std::min(bytes, usable_width(place));
    std::uint64_t value = 0;
    // Each byte is widened before the shift, so a top byte of 0x80 or more does not run into an
    // int's sign bit. Bytes 34 12 give 0x1234.
    for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{area[place.offset + i]} << (8 * i);
    return value;
}

void write_le(RecordArea& area, FieldPlace place, std::size_t bytes, std::uint64_t value) {
    const std::size_t n = std::min(bytes, usable_width(place));
    // The lowest byte goes first, and the cast keeps only the low eight bits of each shifted
    // value. Bytes of the value beyond n are dropped.
    for (std::size_t i = 0; i < n; ++i) area[place.offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::string_view read_text(const RecordArea& area, FieldPlace place) {
    const std::size_t width = usable_width(place);
    if (width == 0) return {};
    const char* begin = reinterpret_cast<const char*>(area.data() + place.offset);
    const void* nul = std::memchr(begin, 0, width);
    const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - begin) : width;
    // The view points into the area and copies nothing, so it is good only until the area is
    // overwritten or goes away.
    return std::string_view(begin, length);
}

std::int16_t read_int16(const RecordArea& area, FieldPlace place) {
    // Going through the unsigned type keeps the bit pattern: bytes FF FF read as 0xFFFF and come
    // back as -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(read_le(area, place, 2)));
}

std::uint32_t read_uint32(const RecordArea& area, FieldPlace place) {
    return static_cast<std::uint32_t>(read_le(area, place, 4));
}

std::uint8_t read_uint8(const RecordArea& area, FieldPlace place) {
    return static_cast<std::uint8_t>(read_le(area, place, 1));
}

void write_text(RecordArea& area, FieldPlace place, std::string_view text) {
    const std::size_t width = usable_width(place);
    const std::size_t n = std::min(width, text.size());
    std::copy_n(text.begin(), n, area.begin() + static_cast<std::ptrdiff_t>(place.offset));
    // Clears what an earlier, longer text left behind. A 5-byte text in a 13-byte field is
    // followed by 8 NULs.
    std::fill_n(area.begin() + static_cast<std::ptrdiff_t>(place.offset + n), width - n, std::uint8_t{0});
}

void write_int16(RecordArea& area, FieldPlace place, std::int16_t value) {
    write_le(area, place, 2, static_cast<std::uint16_t>(value));
}

void write_uint32(RecordArea& area, FieldPlace place, std::uint32_t value) { write_le(area, place, 4, value); }

void write_uint8(RecordArea& area, FieldPlace place, std::uint8_t value) { write_le(area, place, 1, value); }

}  // namespace app
