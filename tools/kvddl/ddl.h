// The schema language of kvddl: a readable text form of a dictionary.
// parse_schema turns the text into a SchemaSpec for the dictionary writer,
// with every error tied to its line; print_schema turns any decoded
// dictionary back into the text, so that compiling the printed text gives
// the same dictionary bytes again. This is the room's public header; the
// lexer (schema_lexer), parser with its checks (schema_parser), printer
// (schema_printer) and type table (schema_types) have files of their own.
//
//   # a comment runs to the end of the line
//   prefix "KV01"
//   record A_USERS {
//       Name      text[31]  key
//       SecLvl    short
//   }
//   set B1_FILES -> B2_FILES
//   set C1_GROUPS -> C2_GROUPS order Member
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "format/writer/dictionary_writer.h"

namespace tools {

// One error of a schema text: the line (from 1) and what is wrong.
struct SchemaError {
    int line = 0;
    std::string message;
};

// Parses and checks a schema text. Returns true with `out` filled when the
// text is a schema the dictionary writer accepts; otherwise false with the
// errors found, in line order (parsing stops at the first syntax error of
// a statement and goes on with the next statement).
bool parse_schema(const std::string& text, format::SchemaSpec& out, std::vector<SchemaError>& errors);

// Parses, checks and builds the dictionary image.
bool compile_schema(const std::string& text, std::vector<std::uint8_t>& dictionary,
                    std::vector<SchemaError>& errors);

// The schema text of a decoded dictionary. Whatever the dictionary holds that
// the text cannot carry (or that the engine would refuse) is listed in
// `notes` and also written as comment lines at the top of the text. Safe on
// any decoded catalog, however damaged its indexes.
std::string print_schema(const format::Catalog& catalog, std::vector<std::string>& notes);

}  // namespace tools
