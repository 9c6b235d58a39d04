// Fuzzes kvddl's schema language: any bytes as a schema text. A text that
// compiles must give a dictionary the engine validates and opens, with a
// record of every type added and read back; printing that dictionary and
// compiling the printed text must give the same bytes again. A text that
// does not compile must say why, on lines of the text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/db.h"
#include "engine/db_host.h"
#include "engine/dictionary.h"
#include "fuzz_support.h"
#include "tools/kvddl/ddl.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n--- schema ---\n%s\n", what, text.c_str());
    std::abort();
}

void open_and_use(const std::vector<std::uint8_t>& dictionary, const std::string& text) {
    kvfuzz::MemoryDatabase db;
    db.fs.put("KV01CDB.DBD", dictionary);
    if (db_open(nullptr, "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) fail("a compiled dictionary does not open", text);
    std::vector<std::string> types;
    for (const auto& r : engine::db_catalog().record_types) types.emplace_back(r.name);
    std::array<std::uint8_t, 1024> area{};
    for (const auto& t : types) {
        if (db_record_add(t.c_str(), area.data()) != RC_OK) fail("a record cannot be added", text);
        if (db_read_current(t.c_str(), area.data()) != RC_OK) fail("a record added cannot be read", text);
    }
    if (db_close() != RC_OK) fail("the database does not close", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint8_t> dictionary;
    std::vector<tools::SchemaError> errors;
    if (!tools::compile_schema(text, dictionary, errors)) {
        if (errors.empty()) fail("a schema was refused without an error", text);
        int line = 0;
        for (const auto& e : errors) {
            if (e.line < line) fail("errors out of line order", text);
            line = e.line;
        }
        return 0;
    }
    if (!errors.empty()) fail("a compiled schema came with errors", text);
    format::Catalog catalog;
    if (!format::decode_dictionary(dictionary.data(), dictionary.size(), catalog))
        fail("a compiled dictionary does not decode", text);
    if (!format::validate_catalog(catalog).empty()) fail("a compiled dictionary is not valid", text);
    open_and_use(dictionary, text);

    std::vector<std::string> notes;
    const std::string printed = tools::print_schema(catalog, notes);
    std::vector<std::uint8_t> again;
    errors.clear();
    if (!tools::compile_schema(printed, again, errors)) fail("the printed schema does not compile", printed);
    if (again != dictionary) fail("the printed schema compiles to other bytes", printed);
    return 0;
}
