// Fuzzes reading a whole database folder: the dictionary KV01CDB.DBD and any
// key and data files, packed into one input (fuzz_support.h). Every key is
// walked both ways and searched, every set is walked both ways from a range
// of owner slots with READ_OWNER back from each member, the invariant
// checker runs over the files, and then KVREPORT prints all seven reports
// in-process into memory. Walks are capped, so a damaged chain that the
// engine follows forever shows up as a timeout of the engine's own calls.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/check/check.h"
#include "format/bytes.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "engine/dictionary.h"
#include "fuzz_support.h"
#include "kvreport/driver.h"
#include "platform/text_stream.h"

namespace {

constexpr int kMaxSteps = 2000;      // moves of one walk
constexpr std::uint32_t kOwnerSlots = 6;  // owner slots a set walk starts from

struct Key {
    std::string type;
    std::string field;
    int offset = 0;
    int length = 0;
};

struct Set {
    std::string owner;
    std::string member;
};

using Area = std::array<std::uint8_t, 1024>;

void walk_key(const Key& k, Area& area) {
    const char* t = k.type.c_str();
    const char* f = k.field.c_str();
    int n = 0;
    for (int rc = db_read_first(t, f, area.data()); rc == RC_OK && n < kMaxSteps; ++n)
        rc = db_read_next(t, f, area.data());
    n = 0;
    for (int rc = db_read_last(t, f, area.data()); rc == RC_OK && n < kMaxSteps; ++n)
        rc = db_read_prev(t, f, area.data());
    n = 0;
    for (int rc = db_key_first(t, f); rc == RC_OK && n < kMaxSteps; ++n) rc = db_key_next(t, f);
    n = 0;
    for (int rc = db_key_last(t, f); rc == RC_OK && n < kMaxSteps; ++n) rc = db_key_prev(t, f);

    // A value that is there (the first record's) and ones at both ends.
    std::vector<std::uint8_t> value(static_cast<std::size_t>(k.length) + 1, 0);
    if (db_read_first(t, f, area.data()) == RC_OK && k.offset + k.length <= static_cast<int>(area.size())) {
        std::memcpy(value.data(), area.data() + k.offset, static_cast<std::size_t>(k.length));
        if (db_key_find(t, f, value.data()) == RC_OK) db_read_next(t, f, area.data());
        db_read_find(t, f, area.data(), value.data());
    }
    std::fill(value.begin(), value.end(), 0);
    db_key_find(t, f, value.data());
    db_key_prev(t, f);
    std::fill(value.begin(), value.end(), 0xFF);
    db_read_find(t, f, area.data(), value.data());
    db_read_next(t, f, area.data());
}

void make_current(const std::string& type, std::uint32_t address) {
    std::uint8_t block[DB_CURRENCY_SIZE] = {};
    format::put32(block + 32, address);  // current_record; no key positions
    db_set_currency(type.c_str(), block);
}

void walk_set(const Set& s, Area& area) {
    const char* o = s.owner.c_str();
    const char* m = s.member.c_str();
    for (std::uint32_t owner = 1; owner <= kOwnerSlots; ++owner) {
        make_current(s.owner, owner);
        if (db_read_current(o, area.data()) != RC_OK) continue;
        int n = 0;
        for (int rc = db_read_member_first(o, m, area.data()); rc == RC_OK && n < kMaxSteps; ++n) {
            db_read_owner(o, m, area.data());
            rc = db_read_member_next(o, m, area.data());
        }
        make_current(s.owner, owner);
        n = 0;
        for (int rc = db_read_member_last(o, m, area.data()); rc == RC_OK && n < kMaxSteps; ++n)
            rc = db_read_member_prev(o, m, area.data());
        make_current(s.owner, owner);
        n = 0;
        for (int rc = db_member_first(o, m); rc == RC_OK && n < kMaxSteps; ++n) rc = db_member_next(o, m);
        n = 0;
        for (int rc = db_member_last(o, m); rc == RC_OK && n < kMaxSteps; ++n) rc = db_member_prev(o, m);
    }
    // The owner of members picked by slot, connected or not.
    for (std::uint32_t member = 1; member <= kOwnerSlots; ++member) {
        make_current(s.member, member);
        db_read_owner(o, m, area.data());
    }
}

void read_everything() {
    const format::Catalog& st = engine::db_catalog();
    const int type_count = static_cast<int>(st.record_types.size());
    std::vector<Key> keys;
    std::vector<Set> sets;
    std::vector<std::string> types;
    for (int t = 0; t < type_count; ++t) {
        const format::RecordTypeEntry& rt = st.record_types[static_cast<std::size_t>(t)];
        types.emplace_back(rt.name, strnlen(rt.name, sizeof rt.name));
        for (int i = 0; i < rt.field_count; ++i) {
            const format::FieldEntry& f = st.fields[static_cast<std::size_t>(rt.first_field + i)];
            if (f.flags & format::kFieldIsKey)
                keys.push_back({types.back(), std::string(f.name, strnlen(f.name, sizeof f.name)),
                                engine::field_offset(t, rt.first_field + i), f.length});
        }
    }
    for (int t = 0; t < type_count; ++t) {
        const format::RecordTypeEntry& rt = st.record_types[static_cast<std::size_t>(t)];
        for (int i = 0; i < rt.owner_of_count; ++i) {
            const int link = engine::owner_of_link_at(t, i);
            if (link < 0) break;
            const int member = st.owner_of[static_cast<std::size_t>(link)].member_type;
            if (member < 0 || member >= static_cast<int>(types.size())) break;
            sets.push_back({types[static_cast<std::size_t>(t)], types[static_cast<std::size_t>(member)]});
        }
    }
    Area area{};
    for (const Key& k : keys) walk_key(k, area);
    for (const Set& s : sets) walk_set(s, area);
    for (const std::string& t : types) {
        make_current(t, 0xFFFFFFFFu);
        db_read_current(t.c_str(), area.data());
    }
    engine::check_database();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<kvfuzz::NamedFile> files = kvfuzz::split_files(data, size);
    {
        kvfuzz::MemoryDatabase db;
        db.put_all(files);
        if (db_open(nullptr, "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) return 0;
        read_everything();
        db_close();
    }
    // The reports, on the files as they came (the walks above may have
    // created missing key files).
    kvfuzz::MemoryDatabase db;
    db.put_all(files);
    kvfuzz::StepClock clock;
    std::string out;
    platform::TextWriter writer;
    writer.open_string(out);
    const std::string_view reports[] = {"1", "2", "3", "4", "5", "6", "7"};
    kvreport::run(reports, clock, writer);
    writer.close();
    return 0;
}
