// Fuzzes kvddl --print on any dictionary the engine would open: the printed
// text, compiled again, gives the dictionary's bytes, or the printer's
// notes say that bytes differ; the printer never claims a round trip it
// does not give.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "tools/kvddl/ddl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    format::Catalog c;
    if (!format::decode_dictionary(data, size, c) || !format::validate_catalog(c).empty()) return 0;
    std::vector<std::string> notes;
    const std::string text = tools::print_schema(c, notes);
    std::vector<std::uint8_t> compiled;
    std::vector<tools::SchemaError> errors;
    const bool compiles = tools::compile_schema(text, compiled, errors);
    const std::vector<std::uint8_t> original(data, data + format::dictionary_counts(data).file_size());
    if ((!compiles || compiled != original) && notes.empty()) __builtin_trap();
    return 0;
}
