// Reading a JSON Lines file of records (the form kvdump writes,
// record_lines.h) and checking it whole: every line a record of a known
// type with every field of the type and nothing else, every value fitting
// its field, every owner reference naming exactly one record of the file
// (or, for adding to a database that holds records, of the database). kvload
// loads what it reads, kvload --append and kvedit --add add it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format/dictionary.h"
#include "tools/records/code_page.h"

namespace tools {

// What reading (and kvload's build) needs to know of each record type.
struct TypeInfo {
    std::string name;
    std::vector<int> offsets;         // of each field in the data
    std::map<std::string, int> field;  // name -> ordinal
    int first_key = -1;                // ordinal of the first key field
    std::vector<int> owner_types;      // by member-of ordinal
};

std::vector<TypeInfo> type_infos(const format::Catalog& c);

struct LoadError {
    int line = 0;    // 0: not tied to a line of the input
    int column = 0;  // 0: the whole line
    std::string message;
};

// One record of the input.
struct LoadRecord {
    int line = 0;
    std::vector<std::uint8_t> data;
    // For each set the type is member of (by member-of ordinal): the
    // position, among the records of the owner type in file order, of the
    // owner; -1 when not connected.
    std::vector<long> owner;
};

// The checked input: the records of each record type in file order.
struct LoadPlan {
    std::vector<std::vector<LoadRecord>> by_type;
    long records = 0;
};

// Reads and checks the whole input (text of the file) against the catalog,
// which must pass validate_catalog. Stops at the first error. Texts are
// UTF-8 and stored in code page `cp`.
bool read_load_input(const format::Catalog& c, std::string_view text, LoadPlan& plan, LoadError& error,
                     CodePage cp = CodePage::cp437);

// read_load_input for an input read a piece at a time: each line given in
// turn (without its '\n'), then finish(), with the same plan and errors.
// A false answer stops the reading: `error` says why.
class LoadInputReader {
public:
    LoadInputReader(const format::Catalog& c, LoadPlan& plan, CodePage cp = CodePage::cp437);
    ~LoadInputReader();
    LoadInputReader(const LoadInputReader&) = delete;
    LoadInputReader& operator=(const LoadInputReader&) = delete;
    bool line(std::string_view text, LoadError& error);
    bool finish(LoadError& error);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The data of the records a database holds already: for each record type,
// its live records in slot order.
using ExistingData = std::vector<std::vector<std::vector<std::uint8_t>>>;

// As read_load_input, for adding to a database that holds records: owner
// references name records of the database as well as of the file. A
// LoadRecord's owner position then counts the type's records in the
// database first, in slot order, and then those of the file, in file order
// ({"key":V,"nth":N} and {"nth":N} count the same way).
bool read_append_input(const format::Catalog& c, std::string_view text, const ExistingData& existing,
                       LoadPlan& plan, LoadError& error, CodePage cp = CodePage::cp437);

// The records a database holds, as owner references are resolved against
// them (owner_index.h answers from the database's files): the live records
// of a type, and the positions (from 0, in slot order) of those whose first
// key field equals a value. Asked only about the owner types the file's
// references name; `matches` false when the database cannot be read.
struct ExistingRecords {
    std::function<long(int type)> count;
    std::function<bool(int type, const std::uint8_t* key, std::vector<long>& positions)> matches;
};
bool read_append_input(const format::Catalog& c, std::string_view text, const ExistingRecords& existing,
                       LoadPlan& plan, LoadError& error, CodePage cp = CodePage::cp437);

}  // namespace tools
