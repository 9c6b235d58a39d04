// The application's schema as both programs carry it: the names of the
// record types, key fields and sets, where each field the programs read sits
// in its record, and the record areas the engine copies records into. Text
// fields are read only within their own width, so a text without its NUL
// never runs into the next field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace app {

// Record type names, in the dictionary's (ascending name) order.
inline constexpr char kUsers[] = "A_USERS";
inline constexpr char kFiles[] = "B1_FILES";
inline constexpr char kReceivers[] = "B2_FILES";
inline constexpr char kGroups[] = "C1_GROUPS";
inline constexpr char kMembers[] = "C2_GROUPS";
inline constexpr char kGlobal[] = "D1_GLOBAL";
inline constexpr char kSecurityLevels[] = "D2_SECLVL";

// Field names.
inline constexpr char kName[] = "Name";
inline constexpr char kFile[] = "File";
inline constexpr char kUploader[] = "Uploader";
inline constexpr char kDnloader[] = "Dnloader";
inline constexpr char kGroup[] = "Group";
inline constexpr char kHost[] = "Host";
inline constexpr char kMember[] = "Member";
inline constexpr char kGlobalKey[] = "Global";
inline constexpr char kSecLvl[] = "SecLvl";

// Sets are named by owner and member record type:
//   kFiles / kReceivers  - the receivers to whom a file is offered;
//   kGroups / kMembers   - the members of a group.

// The value of "Global" that selects the global record.
inline constexpr std::uint8_t kGlobalRecordKey = 3;

// The dictionary the programs open, and how they open it.
inline constexpr char kDictionaryFile[] = "KV01CDB.DBD";
inline constexpr int kDictionaryShareMode = 64;  // deny none

// A record area: room for the largest record the engine can hold, so no
// dictionary can make a read write past it.
inline constexpr std::size_t kRecordAreaSize = 1024;
using RecordArea = std::array<std::uint8_t, kRecordAreaSize>;

// Where a field sits in its record's data.
struct FieldPlace {
    std::size_t offset;
    std::size_t width;
};

// A_USERS
inline constexpr FieldPlace kUserName{0, 31};
inline constexpr FieldPlace kUserSecurityLevel{31, 2};   // signed 16-bit
// B1_FILES
inline constexpr FieldPlace kFileName{0, 13};
inline constexpr FieldPlace kFileUploader{13, 31};
inline constexpr FieldPlace kFileExpires{44, 4};         // unsigned 32-bit
// B2_FILES
inline constexpr FieldPlace kReceiverName{0, 31};
// C1_GROUPS
inline constexpr FieldPlace kGroupName{0, 31};
inline constexpr FieldPlace kGroupHost{31, 31};
// C2_GROUPS
inline constexpr FieldPlace kMemberName{0, 31};
// D1_GLOBAL
inline constexpr FieldPlace kGlobalSelector{0, 1};        // one-byte integer
inline constexpr FieldPlace kImporterDirectory{1, 81};

// The room the original programs gave each record type; a dictionary whose
// data lengths stay within these is one the door's own tools can read.
inline constexpr std::size_t kUserRoom = 40;
inline constexpr std::size_t kFileRoom = 170;
inline constexpr std::size_t kReceiverRoom = 32;
inline constexpr std::size_t kGroupRoom = 62;
inline constexpr std::size_t kMemberRoom = 124;
inline constexpr std::size_t kGlobalRoom = 82;

// Reading fields. A text is the bytes up to its NUL, or all `width` bytes
// when it has none. Integers are little-endian.
std::string_view read_text(const RecordArea& area, FieldPlace place);
std::int16_t read_int16(const RecordArea& area, FieldPlace place);
std::uint32_t read_uint32(const RecordArea& area, FieldPlace place);
std::uint8_t read_uint8(const RecordArea& area, FieldPlace place);

// Writing fields (for the tools and tests that build databases). A text
// longer than the field is cut to its width; the rest of the field is
// filled with NULs, so a text of exactly `width` bytes keeps no NUL.
void write_text(RecordArea& area, FieldPlace place, std::string_view text);
void write_int16(RecordArea& area, FieldPlace place, std::int16_t value);
void write_uint32(RecordArea& area, FieldPlace place, std::uint32_t value);
void write_uint8(RecordArea& area, FieldPlace place, std::uint8_t value);

// Named accessors.
inline std::string_view user_name(const RecordArea& a) { return read_text(a, kUserName); }
inline std::int16_t user_security_level(const RecordArea& a) { return read_int16(a, kUserSecurityLevel); }
inline std::string_view file_name(const RecordArea& a) { return read_text(a, kFileName); }
inline std::string_view file_uploader(const RecordArea& a) { return read_text(a, kFileUploader); }
inline std::uint32_t file_expires(const RecordArea& a) { return read_uint32(a, kFileExpires); }
inline std::string_view receiver_name(const RecordArea& a) { return read_text(a, kReceiverName); }
inline std::string_view group_name(const RecordArea& a) { return read_text(a, kGroupName); }
inline std::string_view group_host(const RecordArea& a) { return read_text(a, kGroupHost); }
inline std::string_view member_name(const RecordArea& a) { return read_text(a, kMemberName); }
inline std::string_view importer_directory(const RecordArea& a) { return read_text(a, kImporterDirectory); }

}  // namespace app
