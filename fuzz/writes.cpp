// Fuzzes the engine's write operations on a fuzzed database: the input packs
// a database folder (fuzz_support.h) and a file "OPS", an op script whose
// bytes choose each operation, its record type, key or set and its data:
// adds, updates, deletes, connects, disconnects and flushes, with the reads
// and currency moves that position them in between. At most kMaxOps
// operations run, then DB_CLOSE.
//
// When the checker finds the database sound before the script and no
// operation met a fatal error, it must find it sound afterwards, both while
// the database is still open and once it is reopened from the files:
// anything else is a write that broke the database, and the target stops.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/check/check.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "engine/dictionary.h"
#include "fuzz_support.h"

namespace {

constexpr int kMaxOps = 64;

struct Type {
    std::string name;
    int data_length = 0;
    std::vector<std::string> keys;
    std::vector<int> key_offsets;
    std::vector<int> key_lengths;
    std::vector<std::string> owners;   // sets it is member of
    std::vector<std::string> members;  // sets it owns
};

std::vector<Type> catalog_types() {
    const format::Catalog& st = engine::db_catalog();
    const int type_count = static_cast<int>(st.record_types.size());
    std::vector<Type> out;
    for (int t = 0; t < type_count; ++t) {
        const format::RecordTypeEntry& rt = st.record_types[static_cast<std::size_t>(t)];
        Type ty;
        ty.name.assign(rt.name, strnlen(rt.name, sizeof rt.name));
        ty.data_length = rt.data_length;
        for (int i = 0; i < rt.field_count; ++i) {
            const format::FieldEntry& f = st.fields[static_cast<std::size_t>(rt.first_field + i)];
            if (!(f.flags & format::kFieldIsKey)) continue;
            ty.keys.emplace_back(f.name, strnlen(f.name, sizeof f.name));
            ty.key_offsets.push_back(engine::field_offset(t, rt.first_field + i));
            ty.key_lengths.push_back(f.length);
        }
        out.push_back(std::move(ty));
    }
    for (int t = 0; t < type_count; ++t) {
        const format::RecordTypeEntry& rt = st.record_types[static_cast<std::size_t>(t)];
        for (int i = 0; i < rt.owner_of_count; ++i) {
            const int member = st.owner_of[static_cast<std::size_t>(engine::owner_of_link_at(t, i))].member_type;
            out[static_cast<std::size_t>(t)].members.push_back(out[static_cast<std::size_t>(member)].name);
            out[static_cast<std::size_t>(member)].owners.push_back(out[static_cast<std::size_t>(t)].name);
        }
    }
    return out;
}

template <typename T>
const T* pick(const std::vector<T>& v, std::uint8_t selector) {
    return v.empty() ? nullptr : &v[selector % v.size()];
}

// Runs one operation; returns its result code.
int run_op(kvfuzz::ByteScript& script, const std::vector<Type>& types) {
    using Area = std::array<std::uint8_t, 1024>;
    Area area{};
    Area record{};
    const std::uint8_t op = script.byte();
    const Type& t = types[script.byte() % types.size()];
    const std::uint8_t selector = script.byte();
    const char* type = t.name.c_str();
    const std::string* key = pick(t.keys, selector);
    const char* field = key ? key->c_str() : "";
    const std::string* owner = pick(t.owners, selector);
    const std::string* member = pick(t.members, selector);
    switch (op % 16) {
    case 0:
    case 1:
        script.fill(record.data(), static_cast<std::size_t>(t.data_length));
        return db_record_add(type, record.data());
    case 2:
        // An update that keeps the record but changes one key value, or
        // one with all new data.
        if (db_read_current(type, record.data()) == RC_OK && key) {
            const std::size_t k = static_cast<std::size_t>(selector % t.keys.size());
            script.fill(record.data() + t.key_offsets[k], static_cast<std::size_t>(t.key_lengths[k]));
        } else {
            script.fill(record.data(), static_cast<std::size_t>(t.data_length));
        }
        return db_record_update(type, record.data());
    case 3:
        return db_record_delete(type);
    case 4:
        return owner ? db_set_connect(owner->c_str(), type) : db_set_connect(type, type);
    case 5:
        return owner ? db_set_disconnect(owner->c_str(), type) : db_set_disconnect(type, type);
    case 6:
        return db_flush();
    case 7:
        return db_read_first(type, field, area.data());
    case 8:
        return db_read_last(type, field, area.data());
    case 9:
        return db_read_next(type, field, area.data());
    case 10:
        return db_read_prev(type, field, area.data());
    case 11:
        script.fill(record.data(), key ? static_cast<std::size_t>(t.key_lengths[selector % t.keys.size()]) : 0);
        return db_read_find(type, field, area.data(), record.data());
    case 12: {
        std::uint8_t block[DB_CURRENCY_SIZE] = {};
        db_get_currency(type, block);
        const std::uint16_t address = script.word();
        block[32] = static_cast<std::uint8_t>(address);
        block[33] = static_cast<std::uint8_t>(address >> 8);
        block[34] = block[35] = 0;
        return db_set_currency(type, block);
    }
    case 13:
        if (!member) return RC_OK;
        return (selector & 0x80) ? db_read_member_last(type, member->c_str(), area.data())
                                 : db_read_member_first(type, member->c_str(), area.data());
    case 14:
        if (!member) return RC_OK;
        return (selector & 0x80) ? db_read_member_prev(type, member->c_str(), area.data())
                                 : db_read_member_next(type, member->c_str(), area.data());
    default:
        if (!owner) return RC_OK;
        return db_read_owner(owner->c_str(), type, area.data());
    }
}

void require_sound(const char* when) {
    const std::vector<engine::Problem> problems = engine::check_database();
    if (problems.empty()) return;
    std::fprintf(stderr, "the writes broke the database (%s):\n", when);
    for (const auto& p : problems) std::fprintf(stderr, "  %s\n", engine::problem_line(p).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<kvfuzz::NamedFile> files = kvfuzz::split_files(data, size);
    std::vector<std::uint8_t> ops;
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it->name == "OPS") {
            ops = std::move(it->bytes);
            files.erase(it);
            break;
        }
    kvfuzz::MemoryDatabase db;
    db.put_all(std::move(files));
    if (db_open(nullptr, "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) return 0;
    const std::vector<Type> types = catalog_types();
    if (types.empty()) return 0;
    const bool sound = engine::check_database().empty();

    kvfuzz::ByteScript script(ops.data(), ops.size());
    bool fatal = false;
    // KV_FUZZ_TRACE=1 lists the operations of an input and their results.
    static const bool trace = std::getenv("KV_FUZZ_TRACE") != nullptr;
    for (int n = 0; n < kMaxOps && !script.done(); ++n) {
        const std::size_t at = script.position();
        const int rc = run_op(script, types);
        if (trace)
            std::fprintf(stderr, "op %d (script byte %zu, code %d, %s): %d\n", n, at, ops[at] % 16,
                         types[(at + 1 < ops.size() ? ops[at + 1] : 0) % types.size()].name.c_str(), rc);
        fatal |= rc == RC_FATAL;
    }
    if (sound && !fatal) require_sound("before close");
    if (db_close() != RC_OK) fatal = true;
    if (!sound || fatal) return 0;
    if (db_open(nullptr, "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) {
        std::fprintf(stderr, "the database does not open again after the writes\n");
        std::abort();
    }
    require_sound("after reopening");
    db_close();
    return 0;
}
