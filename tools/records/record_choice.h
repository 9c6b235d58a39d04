// Choosing records beyond a key value: record type names as a sysop types
// them, the members of an owner record, and counts in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/dictionary.h"

namespace tools {

// The record type a name chooses: the first of exactly that name, or else
// the one type whose name matches without regard to ASCII letter case.
// -1 with `error` listing the record types when no type (or several) match.
int choose_record_type(const format::Catalog& c, const std::string& name, std::string& error);

// "1 record", "3 records".
std::string counted(long n, const char* one, const char* many);

// With the database open: the members of record type `member` in the
// occurrence that the record at `owner_address` of type `owner` owns, in
// chain order. False with the engine's answer in `rc` when it fails.
bool members_of_owner(const std::string& owner, std::uint32_t owner_address, const std::string& member,
                      std::vector<std::uint32_t>& out, std::int16_t& rc);

}  // namespace tools
