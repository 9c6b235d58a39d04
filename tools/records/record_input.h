// Reading a JSON Lines file of records (the form kvdump writes,
// record_lines.h) and checking it whole: every line a record of a known
// type with every field of the type and nothing else, every value fitting
// its field, every owner reference naming exactly one record of the file
// (or, for adding to a database that holds records, of the database). kvload
// loads what it reads, kvload --append and kvedit --add add it.
#pragma once

#include <algorithm>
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

// A run of values kept in a plan's arrays (a record's data, its owner
// positions), seen in place; or, to add a record to a plan, any vector.
template <class T>
class PlanValues {
public:
    PlanValues() = default;
    PlanValues(const T* values, std::size_t count) : p_(values), n_(count) {}
    PlanValues(const std::vector<T>& v) : p_(v.data()), n_(v.size()) {}  // NOLINT: a view of it
    const T* data() const { return p_; }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    const T* begin() const { return p_; }
    const T* end() const { return p_ + n_; }
    friend bool operator==(const PlanValues& a, const PlanValues& b) {
        return a.n_ == b.n_ && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    const T* p_ = nullptr;
    std::size_t n_ = 0;
};

// One record of the input, as a plan shows it (valid while the plan is
// not changed).
struct LoadRecord {
    int line = 0;
    PlanValues<std::uint8_t> data;
    // For each set the type is member of (by member-of ordinal): the
    // position, among the records of the owner type in file order, of the
    // owner; -1 when not connected.
    PlanValues<std::int32_t> owner;
};

// The records of one record type in file order, kept in three arrays: the
// data of every record one after the other (in pieces of 33 MiB, so that
// growing never copies it), their owner positions (the type's sets
// each), their line numbers.
class TypeRecords {
public:
    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    LoadRecord operator[](std::size_t i) const {
        return {lines_[i], {data_of(i), length_}, {owners_.data() + i * members_, members_}};
    }
    const std::uint8_t* data_of(std::size_t i) const {
        return chunks_[i / per_chunk_].get() + (i % per_chunk_) * length_;
    }
    std::int32_t owner_of(std::size_t i, std::size_t k) const { return owners_[i * members_ + k]; }
    int line_of(std::size_t i) const { return lines_[i]; }

    class Iterator {
    public:
        Iterator(const TypeRecords* r, std::size_t i) : r_(r), i_(i) {}
        LoadRecord operator*() const { return (*r_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return i_ != o.i_; }

    private:
        const TypeRecords* r_;
        std::size_t i_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

    // The shape of the type's records (before the first is added).
    void shape(std::size_t data_length, std::size_t members);
    // Adds a record of zero bytes and no owners; its data, to fill in.
    std::uint8_t* add(int line);
    void set_owner(std::size_t i, std::size_t k, std::int32_t position) { owners_[i * members_ + k] = position; }
    // Takes back the record added last.
    void drop_last();
    // Adds a copy of `r` (the first one added gives the shape, when not given).
    void push_back(const LoadRecord& r);
    // Frees the owner positions, or everything.
    void release_owners();
    void release();

private:
    std::size_t length_ = 0, members_ = 0, per_chunk_ = 1;
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::vector<std::int32_t> owners_;
    std::vector<std::int32_t> lines_;
};

// The checked input: the records of each record type in file order.
struct LoadPlan {
    std::vector<TypeRecords> by_type;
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
