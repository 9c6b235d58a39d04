// The UTI message layout and the texts of the ten message kinds.
#include "kvutimsg/uti_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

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

// One message assembled in memory with LF line ends, then written in one
// piece. The room is far more than the widest fields and texts need; an
// append that would not fit is cut, never written past the end.
struct MessageText {
    std::array<char, 2048> bytes;
    std::size_t used = 0;

    void add(std::string_view text) {
        std::size_t n = std::min(text.size(), bytes.size() - used);
        if (n > 0) std::memcpy(bytes.data() + used, text.data(), n);
        used += n;
    }
    void line(std::string_view text) {
        add(text);
        add("\n");
    }
    std::string_view view() const { return std::string_view(bytes.data(), used); }
};

void add_header(MessageText& m, UtiState& state, const MessageRecord& record, const ExtraLine& extra_line,
                const char* subject) {
    ++state.message_number;
    m.line(field_text(record.to_name));
    m.line(field_text(record.from_name));
    m.line(subject);
    char number[8];
    auto [end, ec] = std::to_chars(number, number + sizeof number, state.message_number);
    m.line(ec == std::errc{} ? std::string_view(number, static_cast<std::size_t>(end - number)) : "0");
    m.add("0\n");
    m.line(field_text(record.date_text));
    m.line(field_text(record.time_text));
    m.add("PRIVATE\nN\n");
    m.line(field_text(state.echo_flag));
    m.add("TEXT:\nFile: ");
    m.line(field_text(record.file_name));
    m.add("Desc: ");
    m.line(field_text(record.description));
    if (extra_line[0] != '\0') {
        m.add("      ");
        m.line(field_text(extra_line));
    }
    m.add("      via Kestrava Private-File Exchange Door, Version ");
    m.add(kVersionText);
    m.add("\n\n");
}

}  // namespace

const char* uti_subject(int kind) {
    if (kind < 1 || kind > 10) return nullptr;
    return kKinds[static_cast<std::size_t>(kind - 1)].subject;
}

bool write_uti_header(platform::TextWriter& out, UtiState& state, const MessageRecord& record,
                      const ExtraLine& extra_line, const char* subject) {
    MessageText m;
    add_header(m, state, record, extra_line, subject);
    return out.write(m.view());
}

bool write_uti_message(platform::TextWriter& out, UtiState& state, int kind, MessageRecord& record,
                       const ExtraLine& extra_line) {
    const char* subject = uti_subject(kind);
    if (subject == nullptr) return true;
    if (kind >= 6) {
        set_field(record.other_name, field_text(record.from_name));
        set_field(record.from_name, "KESTRAVA");
    }
    MessageText m;
    add_header(m, state, record, extra_line, subject);
    // Body lines; "%s" stands for other_name.
    for (const char* body : kKinds[static_cast<std::size_t>(kind - 1)].body) {
        if (body == nullptr) continue;
        std::string_view text(body);
        std::size_t at = text.find("%s");
        if (at == std::string_view::npos) {
            m.line(text);
        } else {
            m.add(text.substr(0, at));
            m.add(field_text(record.other_name));
            m.line(text.substr(at + 2));
        }
    }
    m.add("\xFF\n");  // the terminating line: the byte 0xFF and a line end
    return out.write(m.view());
}

ConvertStatus convert_messages(platform::TextReader& messages, platform::TextWriter& uti, UtiState& state,
                               MessageRecord& record, ExtraLine& extra_line) {
    for (;;) {
        std::int16_t kind = 0;
        switch (read_message(messages, record, extra_line, kind)) {
            case platform::ReadStatus::end: return ConvertStatus::done;
            case platform::ReadStatus::error: return ConvertStatus::read_failed;
            case platform::ReadStatus::line: break;
        }
        if (!write_uti_message(uti, state, kind, record, extra_line)) return ConvertStatus::write_failed;
    }
}

}  // namespace kvutimsg
