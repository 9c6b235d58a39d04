// The dictionary writer: from a schema described in code to the bytes of a
// dictionary file the engine (and the door) can open. Record types are sorted
// by name, data lengths summed, and the member-of and owner-of chains built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/codes.h"

namespace format {

struct FieldSpec {
    std::string name;
    std::uint8_t type = FT_CHAR;  // type code
    std::uint16_t length = 0;
    bool key = false;
    int key_number = -1;       // -1: the lowest number not taken in the record type
};

struct RecordSpec {
    std::string name;
    std::vector<FieldSpec> fields;
};

struct SetSpec {
    std::string owner;
    std::string member;
    bool ordered = false;
    std::string order_field;   // a field of the member type, for ordered sets
};

struct SchemaSpec {
    std::string file_prefix;
    std::vector<RecordSpec> records;
    std::vector<SetSpec> sets;
};

// Builds the dictionary image. On a schema that breaks a limit returns false
// with `error` naming the limit (and `bytes` left empty).
bool build_dictionary(const SchemaSpec& schema, std::vector<std::uint8_t>& bytes, std::string& error);

// Builds the image and writes it to a host path. False with `error` set on
// a bad schema or a failed write.
bool write_dictionary_file(const SchemaSpec& schema, const std::string& path, std::string& error);

}  // namespace format
