// Fuzzes the code pages in both directions: any stored bytes of a text
// field, written in kvdump's JSON form in code page 437, 850 or raw and read
// back as kvload and kvedit read a value, must give the same bytes; and any
// JSON text a reader accepts for a field must, written again and read
// again, give what it gave the first time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/codes.h"
#include "format/catalog.h"
#include "tools/records/code_page.h"
#include "tools/records/field_values.h"
#include "tools/records/json.h"

namespace {

bool read_back(const format::FieldEntry& f, const std::string& text, tools::CodePage cp, std::vector<std::uint8_t>& out) {
    tools::json::Value v;
    int column = 0;
    std::string error;
    if (!tools::json::parse(text, v, column, error)) return false;
    out.assign(f.length, 0xA5);
    return tools::decode_value(f, v, out.data(), error, cp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const tools::CodePage cps[] = {tools::CodePage::cp437, tools::CodePage::cp850, tools::CodePage::raw};
    const tools::CodePage cp = cps[data[0] % 3];
    const bool from_text = (data[0] & 0x80) != 0;
    ++data;
    --size;
    format::FieldEntry f;
    f.type = format::FT_CHAR;
    f.length = static_cast<std::uint16_t>(size > 200 ? 200 : size);
    if (f.length < 2) f.length = 2;
    if (!from_text) {
        // Stored bytes to JSON and back.
        std::vector<std::uint8_t> stored(f.length, 0);
        std::memcpy(stored.data(), data, size < f.length ? size : f.length);
        std::string text;
        tools::append_value(text, f, stored.data(), cp);
        std::vector<std::uint8_t> back;
        if (!read_back(f, text, cp, back) || back != stored) __builtin_trap();
        return 0;
    }
    // A JSON text as a reader takes it: what it accepts is written and read
    // again to the same bytes.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint8_t> first;
    if (!read_back(f, text, cp, first)) return 0;
    std::string again;
    tools::append_value(again, f, first.data(), cp);
    std::vector<std::uint8_t> second;
    if (!read_back(f, again, cp, second) || second != first) __builtin_trap();
    return 0;
}
