// The UTI message layout and the texts of the ten message kinds; whole
// message files converted with each message built straight from its line.
#include "kvutimsg/uti_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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

ConvertStatus convert_messages(platform::TextReader& messages, platform::TextWriter& uti, UtiState& state,
                               MessageRecord& record, ExtraLine& extra_line) {
    // Each message is built from the line's tokens, cut to the fields'
    // capacities, as write_uti_message builds it from the record, straight
    // into a block of many messages that goes out in one write. The record
    // and extra line are filled once, from the last line, as reading and
    // writing line by line would leave them (other_name from the last line
    // of kind 6 to 10).
    constexpr std::size_t kBlock = 256 * 1024;
    std::vector<char> block(kBlock + kMessageRoom);
    std::size_t used = 0;
    auto write_block = [&] {
        const bool ok = uti.write_raw(std::string_view(block.data(), used));
        used = 0;
        return ok;
    };
    // Two line buffers in turn, so that the last line is still whole when
    // the reader reports the end.
    std::array<std::array<char, kLineBufferSize>, 2> lines{};
    std::size_t current = 0, last_length = 0;
    bool any_line = false;
    const std::string_view echo_flag = field_text(state.echo_flag);
    auto fields_of = [&](std::string_view text, int& kind) {
        if (const void* nul = std::memchr(text.data(), '\0', text.size()))
            text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
        std::array<std::string_view, kFieldCount> tokens;
        split_fields(text, tokens);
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
    auto fill_record = [&] {
        if (!any_line) return;
        int kind = 0;
        MessageFields f = fields_of(std::string_view(lines[current ^ 1].data(), last_length), kind);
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
        std::array<char, kLineBufferSize>& line = lines[current];
        std::size_t length = 0;
        switch (messages.read_line(std::span<char>(line.data(), kLineReadLimit), length)) {
            case platform::ReadStatus::end:
                fill_record();
                return write_block() ? ConvertStatus::done : ConvertStatus::write_failed;
            case platform::ReadStatus::error:
                fill_record();
                write_block();
                return ConvertStatus::read_failed;
            case platform::ReadStatus::line: break;
        }
        int kind = 0;
        MessageFields f = fields_of(std::string_view(line.data(), length), kind);
        const char* subject = uti_subject(kind);
        if (subject != nullptr) {
            if (kind >= 6) {
                f.other_name = f.from_name;
                f.from_name = "KESTRAVA";
                set_field(record.other_name, f.other_name);
            }
            MessageText m(block.data() + used);
            add_header(m, state, f, echo_flag, subject, Source::line);
            add_body(m, kind, f.other_name);
            used += m.used;
            if (used > kBlock && !write_block()) return ConvertStatus::write_failed;
        }
        any_line = true;
        last_length = length;
        current ^= 1;
    }
}

}  // namespace kvutimsg
