// Fuzzes kvload's reader: the input packs (fuzz_support.h) a dictionary
// "KV01CDB.DBD" and a JSON Lines file "RECORDS.JSONL". An input the reader
// refuses must name a reason. An input it accepts is loaded into a database
// in memory: every record added and connected to its owner through the
// engine, and the checker must find the result sound; then each key file is
// replaced by the one the bulk key builder makes from the same records, and
// the checker must find that database sound too. The engine may refuse a
// record or a connection only when the dictionary holds something its text
// form cannot carry (kvddl's notes: chains that disagree, stray flags), as
// kvload then stops with an error and leaves the folder as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/check/check.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "fuzz_support.h"
#include "tools/records/bulk_keys.h"
#include "tools/kvddl/ddl.h"
#include "tools/records/record_input.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

void require_sound(const char* when) {
    const std::vector<engine::Problem> problems = engine::check_database();
    if (problems.empty()) return;
    for (const auto& p : problems) std::fprintf(stderr, "  %s\n", engine::problem_line(p).c_str());
    fail(std::string("the loaded database is not sound ") + when);
}

bool make_current(const char* type, std::uint32_t address) {
    std::uint8_t block[DB_CURRENCY_SIZE] = {};
    block[32] = static_cast<std::uint8_t>(address);
    block[33] = static_cast<std::uint8_t>(address >> 8);
    block[34] = static_cast<std::uint8_t>(address >> 16);
    block[35] = static_cast<std::uint8_t>(address >> 24);
    return db_set_currency(type, block) == RC_OK;
}

void load(const format::Catalog& c, const std::vector<std::uint8_t>& dictionary, const tools::LoadPlan& plan,
          bool clean) {
    kvfuzz::MemoryDatabase db;
    db.fs.put("KV01CDB.DBD", dictionary);
    if (db_open(nullptr, "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) fail("a valid dictionary does not open");
    const std::size_t types = c.record_types.size();
    std::vector<std::string> names;
    for (const auto& r : c.record_types) names.emplace_back(r.name, strnlen(r.name, sizeof r.name));

    std::vector<std::vector<std::uint32_t>> address(types);
    for (std::size_t t = 0; t < types; ++t)
        for (const tools::LoadRecord& rec : plan.by_type[t]) {
            std::uint8_t block[DB_CURRENCY_SIZE] = {};
            if (db_record_add(names[t].c_str(), rec.data.data()) != RC_OK ||
                db_get_currency(names[t].c_str(), block) != RC_OK) {
                if (clean) fail("the engine refused the record of line " + std::to_string(rec.line));
                return;
            }
            address[t].push_back(block[32] | block[33] << 8 | block[34] << 16 | std::uint32_t(block[35]) << 24);
        }
    for (std::size_t t = 0; t < types; ++t) {
        const format::RecordTypeEntry& rt = c.record_types[t];
        int link = rt.member_of_first;
        for (int k = 0; k < rt.member_of_count; ++k) {
            const std::size_t owner = c.member_of[static_cast<std::size_t>(link)].owner_type;
            link = c.member_of[static_cast<std::size_t>(link)].next;
            for (std::size_t i = 0; i < plan.by_type[t].size(); ++i) {
                const long o = plan.by_type[t][i].owner[static_cast<std::size_t>(k)];
                if (o < 0) continue;
                if (!make_current(names[owner].c_str(), address[owner][static_cast<std::size_t>(o)]) ||
                    !make_current(names[t].c_str(), address[t][i]) ||
                    db_set_connect(names[owner].c_str(), names[t].c_str()) != RC_OK) {
                    if (clean)
                        fail("the engine refused to connect the record of line " +
                             std::to_string(plan.by_type[t][i].line));
                    return;
                }
            }
        }
    }
    if (clean) require_sound("after the engine's adds");
    if (db_close() != RC_OK) fail("the loaded database does not close");

    // The same records under key files built in one go.
    for (std::size_t t = 0; t < types; ++t) {
        std::vector<tools::KeyedRecord> records;
        for (std::size_t i = 0; i < plan.by_type[t].size(); ++i)
            records.push_back({address[t][i], plan.by_type[t][i].data.data()});
        std::vector<std::uint8_t> image;
        std::string error;
        if (!tools::build_key_file(c, static_cast<int>(t), records, image, error)) fail("bulk keys: " + error);
        db.fs.put(format::key_file_name(c, static_cast<int>(t)), std::move(image));
    }
    if (db_open(nullptr, "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) fail("the bulk-keyed database does not open");
    if (clean) require_sound("with bulk-built keys");
    db_close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> dictionary;
    std::string text;
    for (auto& f : kvfuzz::split_files(data, size)) {
        if (f.name == "KV01CDB.DBD") dictionary = std::move(f.bytes);
        if (f.name == "RECORDS.JSONL") text.assign(f.bytes.begin(), f.bytes.end());
    }
    format::Catalog catalog;
    if (!format::decode_dictionary(dictionary.data(), dictionary.size(), catalog)) return 0;
    if (!format::validate_catalog(catalog).empty()) return 0;
    tools::LoadPlan plan;
    tools::LoadError error;
    if (!tools::read_load_input(catalog, text, plan, error)) {
        if (error.message.empty() || error.line < 0 || error.column < 0) fail("a refused input without a reason");
        return 0;
    }
    std::vector<std::string> notes;
    tools::print_schema(catalog, notes);
    load(catalog, dictionary, plan, notes.empty());
    return 0;
}
