// Fuzzes kvrepair's plan on a damaged database. A small database with keys,
// two sets and free-slot chains of several slots is built once through the
// engine; the input is a damage script whose ops of 5 bytes each change a
// byte, flip a bit, or cut a file short ([op][file][offset u16 LE][value]).
//
// Every record whose own slot bytes the damage left alone must come out of
// the repair as a live record with the same data, or be named as not kept
// in a plan that lists what it could not mend, or lie in a data file left
// as it was with a line saying why; anything else is a record lost without
// a word, and the target stops. The repair must then find nothing to change
// in its own result.
#include "tools/kvrepair/repair.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "engine/dictionary.h"
#include "format/catalog.h"
#include "platform/testing/memory_file_system.h"
#include "tools/kvddl/ddl.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

const char kSchema[] =
    "prefix \"FZ\"\n"
    "record OWNER {\n  Name text[12] key\n  Num short\n}\n"
    "record MEMBER {\n  Label text[12] key\n  Rank short\n}\n"
    "record PLAIN {\n  Text text[10] key\n}\n"
    "set OWNER -> MEMBER order Rank\n"
    "set OWNER -> PLAIN\n";

struct TypeFile {
    std::string type;
    std::string name;
    int slot_length = 0;
    int data_offset = 0;
};

struct Base {
    Bytes dictionary;
    Files files;
    std::vector<TypeFile> types;
};

Bytes record(const std::string& text, int length, int number, bool with_number) {
    Bytes r(static_cast<std::size_t>(length + (with_number ? 2 : 0)), 0);
    std::memcpy(r.data(), text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(length)));
    if (with_number) format::put16(r.data() + length, static_cast<std::uint16_t>(number));
    return r;
}

void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_repair: cannot build the database: %s\n", what);
        std::abort();
    }
}

// Owners, members and plain records connected round the owners, then some
// of them disconnected and deleted, so that two chains hold several slots.
Base build_base() {
    Base b;
    std::vector<tools::SchemaError> errors;
    must(tools::compile_schema(kSchema, b.dictionary, errors), "schema");
    format::Catalog c;
    must(format::decode_dictionary(b.dictionary.data(), b.dictionary.size(), c), "dictionary");
    platform::MemoryFileSystem memory;
    memory.put("FZ.DBD", b.dictionary);
    platform::FileSystem* previous = &engine::db_file_system();
    engine::db_use_file_system(&memory);
    must(db_open("", "FZ.DBD", DB_SHARE_DENY_NONE) == RC_OK, "open");
    std::uint8_t area[64];
    std::uint8_t currency[DB_CURRENCY_SIZE] = {};
    auto make_current = [&](const char* type, std::uint32_t a) {
        std::memset(currency, 0, sizeof currency);
        format::put32(currency + 32, a);
        db_set_currency(type, currency);
    };
    for (int o = 0; o < 4; ++o)
        must(db_record_add("OWNER", record("own" + std::to_string(o), 12, o, true).data()) == RC_OK, "add");
    for (int m = 0; m < 16; ++m) {
        must(db_record_add("MEMBER", record("m" + std::to_string(m * 7 % 16), 12, m % 3, true).data()) == RC_OK, "add");
        make_current("OWNER", static_cast<std::uint32_t>(1 + m % 4));
        must(db_set_connect("OWNER", "MEMBER") == RC_OK, "connect");
    }
    for (int p = 0; p < 8; ++p) {
        must(db_record_add("PLAIN", record("p" + std::to_string(p), 10, 0, false).data()) == RC_OK, "add");
        if (p % 2 == 0) {
            make_current("OWNER", static_cast<std::uint32_t>(1 + p % 4));
            must(db_set_connect("OWNER", "PLAIN") == RC_OK, "connect");
        }
    }
    for (std::uint32_t m : {3u, 8u, 12u}) {
        make_current("MEMBER", m);
        must(db_read_owner("OWNER", "MEMBER", area) == RC_OK, "owner");
        make_current("MEMBER", m);
        must(db_set_disconnect("OWNER", "MEMBER") == RC_OK, "disconnect");
        must(db_record_delete("MEMBER") == RC_OK, "delete");
    }
    for (std::uint32_t p : {2u, 6u}) {
        make_current("PLAIN", p);
        must(db_record_delete("PLAIN") == RC_OK, "delete");
    }
    must(db_close() == RC_OK, "close");
    engine::db_use_file_system(previous);
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        const auto& r = c.record_types[static_cast<std::size_t>(t)];
        TypeFile f;
        f.type = r.name;
        f.name = format::data_file_name(c, t);
        f.data_offset = 6 + 8 * r.owner_of_count + 12 * r.member_of_count;
        f.slot_length = f.data_offset + r.data_length;
        b.types.push_back(f);
        for (const std::string& name : {format::key_file_name(c, t), f.name})
            if (const Bytes* bytes = memory.get(name)) b.files[name] = *bytes;
    }
    return b;
}

// The live records of a data file image by slot: data bytes.
std::map<std::uint32_t, Bytes> live_records(const Bytes& f, const TypeFile& t) {
    std::map<std::uint32_t, Bytes> out;
    if (f.size() < 32) return out;
    const std::uint32_t next = format::get32(f.data() + 12);
    const std::uint64_t in_file = (f.size() - 32) / std::uint64_t(t.slot_length);
    std::map<std::uint32_t, bool> free;
    for (std::uint32_t a = format::get32(f.data() + 16); a != 0 && a < next && a <= in_file && !free[a];
         a = format::get32(f.data() + 32 + (a - 1) * std::size_t(t.slot_length) + 2))
        free[a] = true;
    for (std::uint32_t a = 1; a < next && a <= in_file; ++a) {
        const std::uint8_t* s = f.data() + 32 + (a - 1) * std::size_t(t.slot_length);
        if (free[a] || format::get16(s) != t.data_offset) continue;
        out[a] = Bytes(s + t.data_offset, s + t.slot_length);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Base base = build_base();
    Files files = base.files;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    for (std::size_t p = 0; p + 5 <= size && p < 5 * 16; p += 5) {
        Bytes& f = files[names[data[p + 1] % names.size()]];
        if (f.empty()) continue;
        const std::size_t at = static_cast<std::size_t>(data[p + 2] | (data[p + 3] << 8)) % f.size();
        switch (data[p] % 3) {
            case 0:
                f[at] = data[p + 4];
                break;
            case 1:
                f[at] = static_cast<std::uint8_t>(f[at] ^ (1u << (data[p + 4] % 8)));
                break;
            default:
                f.resize(at);
                break;
        }
    }
    const tools::RepairPlan plan = tools::plan_repair(base.dictionary, "FZ.DBD", files);
    if (!plan.readable) {
        std::fprintf(stderr, "fuzz_repair: the plan cannot read the database: %s\n", plan.error.c_str());
        std::abort();
    }
    for (const TypeFile& t : base.types) {
        const auto g = base.files.find(t.name);
        const auto d = files.find(t.name);
        if (g == base.files.end() || d == files.end()) continue;
        const auto n = plan.new_files.find(t.name);
        const Bytes& repaired = n == plan.new_files.end() ? d->second : n->second;
        const bool left_alone = n == plan.new_files.end() &&
                                std::any_of(plan.unrepaired.begin(), plan.unrepaired.end(),
                                            [&](const std::string& l) { return l.rfind(t.name + ": header", 0) == 0; });
        const auto now = live_records(repaired, t);
        for (const auto& [slot, bytes] : live_records(g->second, t)) {
            const std::uint32_t a = slot;
            const std::size_t at = 32 + (a - 1) * std::size_t(t.slot_length);
            if (d->second.size() < at + std::size_t(t.slot_length) ||
                !std::equal(g->second.begin() + static_cast<long>(at),
                            g->second.begin() + static_cast<long>(at + std::size_t(t.slot_length)),
                            d->second.begin() + static_cast<long>(at)))
                continue;  // its own bytes were damaged
            const auto kept = now.find(a);
            if (kept != now.end() && kept->second == bytes) continue;
            const bool named = !plan.unrepaired.empty() &&
                               std::any_of(plan.lost.begin(), plan.lost.end(), [&](const tools::LostRecordName& l) {
                                   return l.type == t.type && l.slot == a;
                               });
            if (!named && !left_alone) {
                std::fprintf(stderr, "fuzz_repair: record %s in slot %u is gone without a word\n", t.type.c_str(), a);
                std::abort();
            }
        }
    }
    for (const auto& [name, bytes] : plan.new_files) files[name] = bytes;
    const tools::RepairPlan again = tools::plan_repair(base.dictionary, "FZ.DBD", files);
    if (!again.new_files.empty()) {
        std::fprintf(stderr, "fuzz_repair: a second repair changes %s\n",
                     again.changes.empty() ? "files" : again.changes[0].c_str());
        std::abort();
    }
    return 0;
}
