// The message file reader: one line of a VAROZIVU message file, eight fields
// separated by the byte 0x08, becomes a message kind and the fields of the
// message record. The record and the extra line live for the whole run; each
// line sets every field, so a field never carries another line's value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/text_stream.h"

namespace kvutimsg {

// The fields of one message, NUL-terminated, in their fixed widths.
struct MessageRecord {
    std::array<char, 32> to_name{};
    std::array<char, 32> from_name{};
    std::array<char, 64> other_name{};  // filled by the UTI writer, not by the reader
    std::array<char, 10> date_text{};
    std::array<char, 6> time_text{};
    std::array<char, 14> file_name{};
    std::array<char, 62> description{};
};

// The optional second description line, kept next to the record.
using ExtraLine = std::array<char, 62>;

inline constexpr char kFieldSeparator = 0x08;
inline constexpr std::size_t kFieldCount = 8;
// The line buffer; one read takes at most 254 characters.
inline constexpr std::size_t kLineBufferSize = 256;
inline constexpr std::size_t kLineReadLimit = 255;  // counts the terminating NUL

// Splits `line` the way a classic string tokenizer does, at most
// tokens.size() times: separators before a token are skipped, so a run of
// them counts as one and no token is empty; a token ends at the next
// separator or at the end of the line (an LF is not a separator). Returns
// the number of tokens found; the rest of `tokens` is left empty.
std::size_t split_fields(std::string_view line, std::span<std::string_view> tokens);

// The message kind of a first field: optional white space, an optional sign,
// decimal digits up to the first other character; no digits give 0. Values
// beyond the 16-bit range are held at its ends.
std::int16_t parse_kind(std::string_view token);

// A field's text: up to its NUL, never past its width.
template <std::size_t N>
std::string_view field_text(const std::array<char, N>& field) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string_view(field.data(), n);
}

// Copies `text` into a NUL-terminated field, cut to its capacity.
void set_field(std::span<char> field, std::string_view text);

// Fills the record and extra line from one line (the text up to its first
// NUL byte) and returns its kind. Fields the line lacks are set empty; an
// eighth field that starts with LF or CR gives an empty extra line.
// `other_name` is left alone.
std::int16_t parse_message_line(std::string_view line, MessageRecord& record, ExtraLine& extra_line);

// Reads the next line of a message file and parses it. `kind` is set only
// when the result is ReadStatus::line.
platform::ReadStatus read_message(platform::TextReader& reader, MessageRecord& record, ExtraLine& extra_line,
                                  std::int16_t& kind);

}  // namespace kvutimsg
