// Adding the records of a checked JSON Lines file (record_input.h) to a
// database that holds records already, through the engine, so that every
// key is updated in place and every set chain is kept as the engine keeps
// it: kvload --append and kvedit --add. Owner references are resolved
// against the records of the database as well as those of the file. The
// records are added in file order and connected to their owners. When the
// engine fails part way, the result lists every record added so far, with
// its slot and whether it was connected, so that nothing is left unknown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "tools/records/live_records.h"
#include "tools/records/record_input.h"

namespace tools {

struct AppendedRecord {
    int line = 0;
    int type = 0;
    std::uint32_t address = 0;
    bool connected = false;  // to every owner its line names
};

struct AppendResult {
    std::vector<AppendedRecord> added;  // in the order added
    long connections = 0;
};

// Splits the live records of a database (read_live_records) into their data,
// as read_append_input takes it, and their addresses, as append_plan takes
// them; `live` is emptied.
void split_live_records(std::vector<std::vector<LiveRecord>>& live, ExistingData& data,
                        std::vector<std::vector<std::uint32_t>>& addresses);

// With the database open (edit_session.h): adds and connects the records of
// a plan read by read_append_input. `existing` holds the addresses of the
// database's records by type, in slot order, the same records the plan's
// owner positions count first. False with `error` when the engine fails;
// `result` then says what was done.
bool append_plan(const format::Catalog& c, const std::vector<std::vector<std::uint32_t>>& existing,
                 const LoadPlan& plan, AppendResult& result, std::string& error);

// The slots of the database's records by type and position (from 0, in
// slot order), as the plan's owner positions count them first: `count`
// records of a type, the one at a position at `address`.
struct ExistingAddresses {
    std::function<long(int type)> count;
    std::function<std::uint32_t(int type, long position)> address;
};
ExistingAddresses addresses_in(const std::vector<std::vector<std::uint32_t>>& existing);
bool append_plan(const format::Catalog& c, const ExistingAddresses& existing, const LoadPlan& plan,
                 AppendResult& result, std::string& error);

class RecordView;

// Before anything is added: checks what adding the plan touches, the
// free-slot chain of each record type it adds to and each record of the
// database that a record of the plan is to be connected to
// (RecordView::check), once each. False with `damage` naming the first
// problem.
bool check_touched(const format::Catalog& c, const std::vector<std::vector<std::uint32_t>>& existing,
                  const LoadPlan& plan, RecordView& view, std::string& damage);
bool check_touched(const format::Catalog& c, const ExistingAddresses& existing, const LoadPlan& plan,
                   RecordView& view, std::string& damage);

// One line for each record added: "line 3: B2_FILES, slot 12, connected".
std::vector<std::string> describe_appended(const format::Catalog& c, const AppendResult& result);

}  // namespace tools
