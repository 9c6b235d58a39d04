// The UTI message layout and the texts of the ten message kinds; whole
// message files converted with each message built straight from its line.
#include "kvutimsg/uti_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kvutimsg {

namespace {

struct KindText {
    const char* subject;
    // Body lines; "%s" stands for other_name. Unused slots are nullptr.
    std::array<const char*, 4> body;
};

// Indexed by kind - 1. The texts are the program's own, slips included.
constexpr std::array<KindText, 10> kKinds{{
    {"KESTRAVA UPLOAD",
     {"I uploaded this file to you.", "To receive this file, please run the Kestrava Door on this BBS",
      "ASAP.  This is time-dated material and will be deleted upon", "reaching its expiration date."}},
    {"KESTRAVA RECEIVED", {"I successfully received this file. Thank you.", nullptr, nullptr, nullptr}},
    {"KESTRAVA DECLINED",
     {"I decided to not download this file, but thank you", "for your consideration and interest to share.",
      nullptr, nullptr}},
    {"KESTRAVA UPDATED",
     {"This file has been replaced with a newer copy; the original",
      "file is no longer available.  This is time-dated material.",
      "Please run the Kestrava Door ASAP to avoid the automatic", "deletion of this file."}},
    {"KESTRAVA DELETED", {"This file is no longer available to you; I have deleted it.", nullptr, nullptr, nullptr}},
    {"KESTRAVA EXPIRED",
     {"This file is no longer available because you did not download it",
      "before it reached it's expiration date. if you want this file,", "contact %s.", nullptr}},
    {"KESTRAVA EXPIRED",
     {"This file was deleted due to expiration date before", "%s received it.", nullptr, nullptr}},
    {"KESTRAVA USER UNKNOWN",
     {"%s did not receive this", "file because he/she is no longer a user of this BBS.", nullptr, nullptr}},
    {"KESTRAVA SYSOP PURGE", {"The Sysop deleted this file. It is no longer available.", nullptr, nullptr, nullptr}},
    {"KESTRAVA SYSOP PURGE",
     {"This file was manually deleted by the Sysop.", "%s did not receive it.", nullptr, nullptr}},
}};

// One message assembled in memory as it goes to the file, with CR LF line
// ends, then written in one piece. The room is far more than the widest
// fields and texts need; an append that would not fit is cut, never written
// past the end.
inline constexpr std::size_t kMessageRoom = 2048;

struct MessageText {
    explicit MessageText(char* room) : bytes(room) {}
    char* bytes;  // kMessageRoom bytes
    std::size_t used = 0;

    // Fixed texts, which hold no line end.
    void add(std::string_view text) {
        std::size_t n = std::min(text.size(), kMessageRoom - used);
        if (n > 0) std::memcpy(bytes + used, text.data(), n);
        used += n;
    }
    void end_line() { add("\r\n"); }
    void line(std::string_view text) {
        add(text);
        end_line();
    }
    // Field texts, whose LF (the line end a last field keeps) becomes CR LF.
    void add_field(std::string_view text) {
        while (!text.empty()) {
            const void* lf = std::memchr(text.data(), '\n', text.size());
            if (lf == nullptr) {
                add(text);
                return;
            }
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
            add(text.substr(0, at));
            end_line();
            text.remove_prefix(at + 1);
        }
    }
    void field_line(std::string_view text) {
        add_field(text);
        end_line();
    }
    // A token of a message line, where an LF can only be the last byte.
    void token_line(std::string_view text) {
        if (!text.empty() && text.back() == '\n') {
            add(text.substr(0, text.size() - 1));
            end_line();
        } else {
            add(text);
        }
        end_line();
    }
    std::string_view view() const { return std::string_view(bytes, used); }
};

// The texts of one message: the record's fields or a line's tokens.
struct MessageFields {
    std::string_view to_name, from_name, date_text, time_text, file_name, description, extra_line, other_name;
};

// Fields come from the record (any byte may be an LF) or from the tokens of
// one line (only a last byte may be).
enum class Source { record, line };

void add_field_line(MessageText& m, Source source, std::string_view text) {
    if (source == Source::line)
        m.token_line(text);
    else
        m.field_line(text);
}

void add_header(MessageText& m, UtiState& state, const MessageFields& f, std::string_view echo_flag,
                const char* subject, Source source = Source::record) {
    ++state.message_number;
    add_field_line(m, source, f.to_name);
    add_field_line(m, source, f.from_name);
    m.line(subject);
    char number[16];
    auto [end, ec] = std::to_chars(number, number + sizeof number, state.message_number);
    m.line(ec == std::errc{} ? std::string_view(number, static_cast<std::size_t>(end - number)) : "0");
    m.add("0\r\n");
    add_field_line(m, source, f.date_text);
    add_field_line(m, source, f.time_text);
    m.add("PRIVATE\r\nN\r\n");
    m.field_line(echo_flag);
    m.add("TEXT:\r\nFile: ");
    add_field_line(m, source, f.file_name);
    m.add("Desc: ");
    add_field_line(m, source, f.description);
    if (!f.extra_line.empty()) {
        m.add("      ");
        add_field_line(m, source, f.extra_line);
    }
    m.add("      via Kestrava Private-File Exchange Door, Version ");
    m.add(kVersionText);
    m.add("\r\n\r\n");
}

void add_body(MessageText& m, int kind, std::string_view other_name) {
    // Body lines; "%s" stands for other_name.
    for (const char* body : kKinds[static_cast<std::size_t>(kind - 1)].body) {
        if (body == nullptr) continue;
        std::string_view text(body);
        std::size_t at = text.find("%s");
        if (at == std::string_view::npos) {
            m.line(text);
        } else {
            m.add(text.substr(0, at));
            m.add_field(other_name);
            m.line(text.substr(at + 2));
        }
    }
    m.add("\xFF\r\n");  // the terminating line: the byte 0xFF and a line end
}

MessageFields record_fields(const MessageRecord& record, const ExtraLine& extra_line) {
    return {field_text(record.to_name),   field_text(record.from_name), field_text(record.date_text),
            field_text(record.time_text), field_text(record.file_name), field_text(record.description),
            field_text(extra_line),       field_text(record.other_name)};
}

// A token as the field of `N` bytes holds it: cut to its capacity.
template <std::size_t N>
std::string_view as_field(std::string_view token, const std::array<char, N>&) {
    return token.substr(0, std::min(token.size(), N - 1));
}

}  // namespace

const char* uti_subject(int kind) {
    if (kind < 1 || kind > 10) return nullptr;
    return kKinds[static_cast<std::size_t>(kind - 1)].subject;
}

bool write_uti_header(platform::TextWriter& out, UtiState& state, const MessageRecord& record,
                      const ExtraLine& extra_line, const char* subject) {
    std::array<char, kMessageRoom> room;
    MessageText m(room.data());
    add_header(m, state, record_fields(record, extra_line), field_text(state.echo_flag), subject);
    return out.write_raw(m.view());
}

bool write_uti_message(platform::TextWriter& out, UtiState& state, int kind, MessageRecord& record,
                       const ExtraLine& extra_line) {
    const char* subject = uti_subject(kind);
    if (subject == nullptr) return true;
    if (kind >= 6) {
        set_field(record.other_name, field_text(record.from_name));
        set_field(record.from_name, "KESTRAVA");
    }
    if (!write_uti_header(out, state, record, extra_line, subject)) return false;
    std::array<char, kMessageRoom> room;
    MessageText m(room.data());
    add_body(m, kind, field_text(record.other_name));
    return out.write_raw(m.view());
}

namespace {

// The texts of one kind that do not change from message to message: the
// subject line, and what follows the last field up to the name of the other
// user ("%s" in the body) and after it.
struct KindLayout {
    std::string subject_line;
    std::string before_name;
    std::string after_name;
    bool has_name = false;
};

// The bytes of the longest subject and body of any kind, line ends included.
constexpr std::size_t longest_kind_texts() {
    std::size_t longest = 0;
    for (const KindText& k : kKinds) {
        std::size_t n = std::char_traits<char>::length(k.subject) + 2;
        for (const char* body : k.body)
            if (body != nullptr) n += std::char_traits<char>::length(body) + 2;
        longest = std::max(longest, n);
    }
    return longest;
}

// A message built from a line holds the fields cut to their widths, each
// with at most four bytes of line ends, the kind's texts and at most 200
// bytes of fixed text and number; it must fit the room left after the
// block's last message.
static_assert(sizeof(MessageRecord) + sizeof(ExtraLine) + 8 * 4 + longest_kind_texts() + 200 < kMessageRoom);

std::array<KindLayout, 10> kind_layouts() {
    std::array<KindLayout, 10> layouts;
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        KindLayout& l = layouts[k];
        l.subject_line = std::string(kKinds[k].subject) + "\r\n";
        l.before_name = std::string("      via Kestrava Private-File Exchange Door, Version ") + kVersionText + "\r\n\r\n";
        for (const char* body : kKinds[k].body) {
            if (body == nullptr) continue;
            const std::string_view text(body);
            const std::size_t at = text.find("%s");
            std::string& part = l.has_name ? l.after_name : l.before_name;
            if (at == std::string_view::npos) {
                part.append(text).append("\r\n");
            } else {
                part.append(text.substr(0, at));
                l.has_name = true;
                l.after_name.append(text.substr(at + 2)).append("\r\n");
            }
        }
        (l.has_name ? l.after_name : l.before_name).append("\xFF\r\n");
    }
    return layouts;
}

// Where the first field separator or NUL stands in [p, end), or `end`;
// eight bytes at a time where bytes are little-endian.
const char* find_field_stop(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighs = 0x8080808080808080u;
        constexpr std::uint64_t kSeparators = kOnes * static_cast<unsigned char>(kFieldSeparator);
        while (end - p >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            const std::uint64_t x = v ^ kSeparators;
            // The lowest high bit set marks the first byte that is 0 in v
            // or in x; bits above it may be false alarms, never below.
            const std::uint64_t found = (((v - kOnes) & ~v) | ((x - kOnes) & ~x)) & kHighs;
            if (found != 0) return p + (std::countr_zero(found) >> 3);
            p += 8;
        }
    }
    while (p < end && *p != kFieldSeparator && *p != '\0') ++p;
    return p;
}

// split_fields of the line up to its first NUL, in one pass.
void line_tokens(std::string_view line, std::array<std::string_view, kFieldCount>& tokens) {
    tokens.fill({});
    const char* p = line.data();
    const char* const end = p + line.size();
    for (std::size_t count = 0; count < kFieldCount;) {
        while (p < end && *p == kFieldSeparator) ++p;
        if (p == end || *p == '\0') return;
        const char* stop = find_field_stop(p, end);
        tokens[count++] = std::string_view(p, static_cast<std::size_t>(stop - p));
        p = stop;
    }
}

// Copies the bytes of a field or fixed text; `n` is at most a few hundred.
inline char* put(char* to, const char* from, std::size_t n) {
    if (n <= 16) {
        // Two overlapping moves of fixed size cover 4 to 16 bytes.
        if (n >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    } else {
        std::memcpy(to, from, n);
    }
    return to + n;
}
inline char* put(char* to, std::string_view text) { return put(to, text.data(), text.size()); }

// A token of a line as a line of the message: its LF (only a last byte can
// be one) becomes CR LF, then the line ends.
inline char* put_token_line(char* to, std::string_view text) {
    if (!text.empty() && text.back() == '\n') {
        to = put(to, text.data(), text.size() - 1);
        std::memcpy(to, "\r\n\r\n", 4);
        return to + 4;
    }
    to = put(to, text);
    std::memcpy(to, "\r\n", 2);
    return to + 2;
}

}  // namespace

ConvertStatus convert_messages(platform::TextReader& messages, platform::TextWriter& uti, UtiState& state,
                               MessageRecord& record, ExtraLine& extra_line, std::vector<SkippedLine>* skipped) {
    // Each message is built from the line's tokens, cut to the fields'
    // capacities, as write_uti_message builds it from the record, straight
    // into a block of many messages that goes out in one write. The lines
    // are read in place, out of the reader's buffer. The record and extra
    // line are filled once, from the last line, as reading and writing line
    // by line would leave them (other_name from the last line of kind 6 to
    // 10).
    constexpr std::size_t kBlock = 1024 * 1024;
    std::vector<char> block(kBlock + kMessageRoom);
    std::size_t used = 0;
    auto write_block = [&] {
        const bool ok = uti.write_raw(std::string_view(block.data(), used));
        used = 0;
        return ok;
    };
    const std::array<KindLayout, 10> layouts = kind_layouts();
    // What stands between the time and the file name, the echo flag with it.
    std::string middle = "PRIVATE\r\nN\r\n";
    {
        std::array<char, kMessageRoom> room;
        MessageText echo(room.data());
        echo.field_line(field_text(state.echo_flag));
        middle.append(echo.view()).append("TEXT:\r\nFile: ");
    }
    std::array<std::string_view, kFieldCount> tokens;
    auto fields_of = [&](std::string_view text, int& kind) {
        line_tokens(text, tokens);
        kind = parse_kind(tokens[0]);
        MessageFields f;
        f.to_name = as_field(tokens[1], record.to_name);
        f.from_name = as_field(tokens[2], record.from_name);
        f.date_text = as_field(tokens[3], record.date_text);
        f.time_text = as_field(tokens[4], record.time_text);
        f.file_name = as_field(tokens[5], record.file_name);
        f.description = as_field(tokens[6], record.description);
        std::string_view extra = tokens[7];
        if (!extra.empty() && (extra.front() == '\n' || extra.front() == '\r')) extra = {};
        f.extra_line = as_field(extra, extra_line);
        return f;
    };
    bool any_line = false;
    std::uint64_t line_number = 0;
    auto fill_record = [&] {
        if (!any_line) return;
        int kind = 0;
        MessageFields f = fields_of(messages.last_line(), kind);
        if (uti_subject(kind) != nullptr && kind >= 6) f.from_name = "KESTRAVA";
        set_field(record.to_name, f.to_name);
        set_field(record.from_name, f.from_name);
        set_field(record.date_text, f.date_text);
        set_field(record.time_text, f.time_text);
        set_field(record.file_name, f.file_name);
        set_field(record.description, f.description);
        set_field(extra_line, f.extra_line);
    };
    for (;;) {
        std::string_view line;
        switch (messages.read_line_view(kLineReadLimit - 1, line)) {
            case platform::ReadStatus::end:
                fill_record();
                return write_block() ? ConvertStatus::done : ConvertStatus::write_failed;
            case platform::ReadStatus::error:
                fill_record();
                write_block();
                return ConvertStatus::read_failed;
            case platform::ReadStatus::line: break;
        }
        any_line = true;
        ++line_number;
        int kind = 0;
        MessageFields f = fields_of(line, kind);
        if (kind < 1 || kind > 10) {
            if (skipped) skipped->push_back({line_number, std::string(tokens[0].substr(0, 20))});
            continue;
        }
        const KindLayout& layout = layouts[static_cast<std::size_t>(kind - 1)];
        if (kind >= 6) {
            f.other_name = f.from_name;
            f.from_name = "KESTRAVA";
            set_field(record.other_name, f.other_name);
        }
        // The widest message (every field full, every text the longest)
        // is far less than kMessageRoom, the room left after `used`.
        ++state.message_number;
        char* p = block.data() + used;
        p = put_token_line(p, f.to_name);
        p = put_token_line(p, f.from_name);
        p = put(p, layout.subject_line);
        auto [number_end, ec] = std::to_chars(p, p + 16, state.message_number);
        p = ec == std::errc{} ? number_end : put(p, "0");
        std::memcpy(p, "\r\n0\r\n", 5);
        p += 5;
        p = put_token_line(p, f.date_text);
        p = put_token_line(p, f.time_text);
        p = put(p, middle);
        p = put_token_line(p, f.file_name);
        std::memcpy(p, "Desc: ", 6);
        p = put_token_line(p + 6, f.description);
        if (!f.extra_line.empty()) {
            std::memcpy(p, "      ", 6);
            p = put_token_line(p + 6, f.extra_line);
        }
        p = put(p, layout.before_name);
        if (layout.has_name) {
            if (!f.other_name.empty() && f.other_name.back() == '\n') {
                p = put(p, f.other_name.data(), f.other_name.size() - 1);
                std::memcpy(p, "\r\n", 2);
                p += 2;
            } else {
                p = put(p, f.other_name);
            }
            p = put(p, layout.after_name);
        }
        used = static_cast<std::size_t>(p - block.data());
        if (used > kBlock && !write_block()) return ConvertStatus::write_failed;
    }
}

}  // namespace kvutimsg
