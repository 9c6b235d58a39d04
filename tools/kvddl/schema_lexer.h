// The lexer of the schema language: words, quoted names with their escapes,
// braces, brackets, arrows and line ends, each with its line number.
#pragma once

#include <string>
#include <vector>

#include "tools/kvddl/ddl.h"

namespace tools::schema {

enum class Tok { word, string, lbrace, rbrace, lbracket, rbracket, arrow, newline, end };

struct Token {
    Tok kind = Tok::end;
    std::string text;
    int line = 1;
};

// The characters of a bare word (a name that needs no quotes).
bool word_char(unsigned char c);

// The value of a hexadecimal digit; -1 for any other character.
int hex_value(char c);

// Splits the text into tokens, ending with a newline token and an end
// token. Lexical errors are reported and the rest of their line is dropped
// (the newline token stays, so parsing resumes there).
std::vector<Token> tokenize(const std::string& text, std::vector<SchemaError>& errors);

// A token as an error message names it.
std::string describe(const Token& t);

}  // namespace tools::schema
