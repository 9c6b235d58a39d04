// Key index speed over 100,000 entries: a full walk of the key with
// KEY_FIRST / KEY_NEXT, random KEY_FINDs (present and absent values), and a
// KEY_FIND that the cache answers alone. Each case also reports the file
// system calls per operation: a page found in the cache costs none, a page
// missed costs one read.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/currency.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "format/writer/dictionary_writer.h"
#include "engine/files.h"
#include "engine/key_update.h"
#include "engine/page_cache.h"
#include "engine/state.h"
#include "platform/testing/fault_file_system.h"

namespace {

constexpr int kEntries = 100000;

// A database in a folder of its own with one record type "B" whose key
// "Id" (signed 32-bit, 62 entries to a page) holds the even values 0, 2,
// ..., inserted in ascending order, so that pages are half full as after a
// bulk load. The engine runs on a counting file layer.
struct KeyDatabase {
    std::filesystem::path dir;
    platform::FaultFileSystem counter{platform::host_file_system()};  // never fails: counts calls
    bool ready = false;

    KeyDatabase() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("kv_bench_keys_" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        format::SchemaSpec schema;
        schema.file_prefix = "BK";
        format::FieldSpec id;
        id.name = "Id";
        id.type = 0x08;
        id.length = 4;
        id.key = true;
        format::FieldSpec pad;
        pad.name = "Pad";
        pad.length = 16;
        schema.records.push_back({"B", {id, pad}});
        std::string error;
        if (!format::write_dictionary_file(schema, (dir / "BENCH.DBD").string(), error)) return;
        engine::set_file_system(&counter);
        const std::string prefix = dir.string() + "/";
        if (db_open(prefix.c_str(), "BENCH.DBD", DB_SHARE_DENY_NONE) != RC_OK) return;
        // The key routines need what a key operation sets up.
        const int t = engine::find_record_type("B");
        const int f = engine::find_field("Id");
        engine::set_working_currency(t);
        try {
            engine::open_key_file(t);
            std::uint8_t v[4];
            for (int i = 0; i < kEntries; ++i) {
                format::put32(v, static_cast<std::uint32_t>(2 * i));
                engine::add_key_entry(t, f, static_cast<std::uint32_t>(i + 1), v);
            }
            engine::write_key_header(t);
            engine::flush_pages();
        } catch (...) {
            return;
        }
        ready = true;
    }
    ~KeyDatabase() {
        db_close();
        engine::set_file_system(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    long calls() const { return counter.operations(); }
};

KeyDatabase& database() {
    static KeyDatabase db;
    return db;
}

void report_calls(benchmark::State& state, long calls, long operations) {
    state.counters["fs_calls_per_op"] =
        benchmark::Counter(operations ? double(calls) / double(operations) : 0.0);
}

void BM_FullKeyWalk(benchmark::State& state) {
    KeyDatabase& db = database();
    if (!db.ready) return state.SkipWithError("database not built");
    long ops = 0;
    const long calls_before = db.calls();
    for (auto _ : state) {
        int rc = db_key_first("B", "Id");
        ++ops;
        long n = 1;
        while ((rc = db_key_next("B", "Id")) == RC_OK) ++n;
        ops += n;
        if (rc != RC_END || n != kEntries) return state.SkipWithError("walk did not visit every entry");
    }
    state.SetItemsProcessed(ops);
    report_calls(state, db.calls() - calls_before, ops);
}
BENCHMARK(BM_FullKeyWalk)->Unit(benchmark::kMillisecond);

// Random values: range(0) = 0 looks for values that are in the key, 1 for
// values between two entries.
void BM_RandomKeyFind(benchmark::State& state) {
    KeyDatabase& db = database();
    if (!db.ready) return state.SkipWithError("database not built");
    const bool absent = state.range(0) != 0;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pick(0, kEntries - 1);
    std::uint8_t v[4];
    long ops = 0;
    const long calls_before = db.calls();
    for (auto _ : state) {
        format::put32(v, static_cast<std::uint32_t>(2 * pick(rng) + (absent ? 1 : 0)));
        const int rc = db_key_find("B", "Id", v);
        if (rc != (absent ? RC_NOT_FOUND : RC_OK)) return state.SkipWithError("unexpected result");
        ++ops;
    }
    state.SetItemsProcessed(ops);
    report_calls(state, db.calls() - calls_before, ops);
}
BENCHMARK(BM_RandomKeyFind)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same value again and again: its page stays cached, no file call.
void BM_CachedKeyFind(benchmark::State& state) {
    KeyDatabase& db = database();
    if (!db.ready) return state.SkipWithError("database not built");
    std::uint8_t v[4];
    format::put32(v, 2 * 4321);
    db_key_find("B", "Id", v);
    long ops = 0;
    const long calls_before = db.calls();
    for (auto _ : state) {
        benchmark::DoNotOptimize(db_key_find("B", "Id", v));
        ++ops;
    }
    state.SetItemsProcessed(ops);
    report_calls(state, db.calls() - calls_before, ops);
}
BENCHMARK(BM_CachedKeyFind);

}  // namespace

BENCHMARK_MAIN();
