// RECORD_UPDATE speed: a loop that updates every live record of a type of
// 20,000 records, one in ten of them deleted first, so that the free-slot
// chain is 2,000 slots long. Each update names its record by SET_CURRENCY
// and changes a field that is no key (and, for the keyed type, keeps the key
// value), so that the time is that of reading and writing the slot and of
// telling a live record from a freed one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/db.h"
#include "format/writer/dictionary_writer.h"

namespace {

constexpr std::uint32_t kRecords = 20000;

// A database in a folder of its own: "K" (Id long key, Pad 16) and "P"
// (Id long, Pad 16, no keys), each with kRecords records of which every
// tenth is deleted.
struct UpdateDatabase {
    std::filesystem::path dir;
    bool ready = false;

    UpdateDatabase() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("kv_bench_updates_" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        format::SchemaSpec schema;
        schema.file_prefix = "BU";
        for (const char* name : {"K", "P"}) {
            format::FieldSpec id;
            id.name = "Id";
            id.type = 0x08;
            id.length = 4;
            id.key = name[0] == 'K';
            format::FieldSpec pad;
            pad.name = "Pad";
            pad.length = 16;
            schema.records.push_back({name, {id, pad}});
        }
        std::string error;
        if (!format::write_dictionary_file(schema, (dir / "BENCH.DBD").string(), error)) return;
        const std::string prefix = dir.string() + "/";
        if (db_open(prefix.c_str(), "BENCH.DBD", DB_SHARE_DENY_NONE) != RC_OK) return;
        for (const char* type : {"K", "P"}) {
            std::uint8_t record[20] = {};
            for (std::uint32_t i = 1; i <= kRecords; ++i) {
                format::put32(record, i);
                if (db_record_add(type, record) != RC_OK) return;
            }
            for (std::uint32_t i = 5; i <= kRecords; i += 10) {
                std::uint8_t block[DB_CURRENCY_SIZE] = {};
                format::put32(block + 32, i);
                if (db_set_currency(type, block) != RC_OK || db_record_delete(type) != RC_OK) return;
            }
        }
        ready = db_flush() == RC_OK;
    }
    ~UpdateDatabase() {
        db_close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

UpdateDatabase& database() {
    static UpdateDatabase db;
    return db;
}

void update_loop(benchmark::State& state, const char* type) {
    if (!database().ready) {
        state.SkipWithError("the database could not be built");
        return;
    }
    std::uint8_t record[20] = {};
    std::uint32_t round = 0;
    std::int64_t updates = 0;
    for (auto _ : state) {
        ++round;
        for (std::uint32_t r = 1; r <= kRecords; ++r) {
            if (r % 10 == 5) continue;  // deleted
            std::uint8_t block[DB_CURRENCY_SIZE] = {};
            format::put32(block + 32, r);
            db_set_currency(type, block);
            format::put32(record, r);
            format::put32(record + 4, round);
            if (db_record_update(type, record) != RC_OK) {
                state.SkipWithError("an update failed");
                return;
            }
            ++updates;
        }
    }
    state.SetItemsProcessed(updates);
}

void BM_UpdateLoopKeyed(benchmark::State& state) { update_loop(state, "K"); }
void BM_UpdateLoopWithoutKeys(benchmark::State& state) { update_loop(state, "P"); }

BENCHMARK(BM_UpdateLoopKeyed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateLoopWithoutKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
