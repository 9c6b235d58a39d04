// Tokenizing and parsing message lines.
#include "kvutimsg/message_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kvutimsg {

// The tokens are views into `line`, so they last only as long as its buffer. An empty field
// between two separators vanishes and shifts the later ones down: "1", 0x08, 0x08, "Bob" puts
// "Bob" in tokens[1].
std::size_t split_fields(std::string_view line, std::span<std::string_view> tokens) {
    std::fill(tokens.begin(), tokens.end(), std::string_view{});
    std::size_t count = 0;
    std::size_t pos = 0;
    while (count < tokens.size()) {
        while (pos < line.size() && line[pos] == kFieldSeparator) ++pos;
        // Separators at the end of the line lead here, so they add no empty token.
        if (pos == line.size()) break;
        std::size_t stop = line.find(kFieldSeparator, pos);
        if (stop == std::string_view::npos) stop = line.size();
        tokens[count++] = line.substr(pos, stop - pos);
        pos = stop;
    }
    return count;
}

std::int16_t parse_kind(std::string_view token) {
    std::size_t i = 0;
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < token.size() && is_space(token[i])) ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    // Accumulate with a ceiling just above the 16-bit range, so a long run
    // of digits cannot overflow.
    constexpr long kCeiling = 100000;
    long value = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        // `value` is at most 100000 before this step, so the result stays within 1000009, which
        // fits a 32-bit long.
        value = value * 10 + (token[i] - '0');
        if (value > kCeiling) value = kCeiling;
    }
    if (negative) value = -value;
    // Clamping before the narrowing keeps big numbers from wrapping into a valid kind: 65537
    // becomes 32767, which convert_messages skips, where a plain cast would give 1.
    value = std::clamp<long>(value, std::numeric_limits<std::int16_t>::min(),
                             std::numeric_limits<std::int16_t>::max());
    return static_cast<std::int16_t>(value);
}

void set_field(std::span<char> field, std::string_view text) {
    if (field.empty()) return;
    std::size_t n = std::min(text.size(), field.size() - 1);
    if (n > 0) std::memcpy(field.data(), text.data(), n);
    // Clearing the whole rest both terminates the text and removes what a longer earlier value
    // left behind.
    std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), '\0');
}

std::int16_t parse_message_line(std::string_view line, MessageRecord& record, ExtraLine& extra_line) {
    // Without a NUL, find gives npos and the minimum keeps the full length.
    line = line.substr(0, std::min(line.size(), line.find('\0')));
    std::array<std::string_view, kFieldCount> tokens;
    split_fields(line, tokens);
    set_field(record.to_name, tokens[1]);
    set_field(record.from_name, tokens[2]);
    set_field(record.date_text, tokens[3]);
    set_field(record.time_text, tokens[4]);
    set_field(record.file_name, tokens[5]);
    set_field(record.description, tokens[6]);
    std::string_view extra = tokens[7];
    // LF is not a separator, so a line ending in 0x08 and LF after seven fields yields a token of
    // LF alone.
    if (!extra.empty() && (extra.front() == '\n' || extra.front() == '\r')) extra = {};
    set_field(extra_line, extra);
    return parse_kind(tokens[0]);
}

platform::ReadStatus read_message(platform::TextReader& reader, MessageRecord& record, ExtraLine& extra_line,
                                  std::int16_t& kind) {
    std::array<char, kLineBufferSize> line{};
    std::size_t length = 0;
    auto status = reader.read_line(std::span<char>(line.data(), kLineReadLimit), length);
    // The tokens point into the local buffer; set_field copies them out before it goes. On end or
    // error the record keeps the previous line's values.
    if (status == platform::ReadStatus::line)
        kind = parse_message_line(std::string_view(line.data(), length), record, extra_line);
    return status;
}

}  // namespace kvutimsg
