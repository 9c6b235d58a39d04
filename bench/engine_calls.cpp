// Engine calls on a large database: a key walk, a set walk with READ_OWNER
// for every member, random READ_FINDs, and RECORD_ADD into keys of 1,000 and
// 100,000 entries. Each case reports the file-layer calls per operation.
//
// The walks and finds use the scale-1 database that bench/compare builds;
// KV_BENCH_DB names its folder (scripts/bench.sh sets it). RECORD_ADD runs
// on a database of its own in a temporary folder.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/db.h"
#include "format/writer/dictionary_writer.h"
#include "engine/state.h"
#include "platform/testing/fault_file_system.h"

namespace {

// The engine on a file layer that counts its calls (it never fails).
struct Counted {
    platform::FaultFileSystem counter{platform::host_file_system()};
    Counted() { engine::set_file_system(&counter); }
    ~Counted() {
        db_close();
        engine::set_file_system(nullptr);
    }
    long calls() const { return counter.operations(); }
};

void report_calls(benchmark::State& state, long calls, long operations) {
    state.counters["fs_calls_per_op"] = benchmark::Counter(operations ? double(calls) / double(operations) : 0.0);
    state.SetItemsProcessed(operations);
}

// Opens the large database; false (and the benchmark skipped) when it is
// not there.
bool open_large(benchmark::State& state) {
    const char* dir = std::getenv("KV_BENCH_DB");
    if (dir == nullptr || !std::filesystem::exists(std::filesystem::path(dir) / "KV01CDB.DBD")) {
        state.SkipWithError("KV_BENCH_DB names no database folder (run bench/compare first)");
        return false;
    }
    const std::string prefix = std::string(dir) + "/";
    if (db_open(prefix.c_str(), "KV01CDB.DBD", DB_SHARE_DENY_NONE) != RC_OK) {
        state.SkipWithError("the database cannot be opened");
        return false;
    }
    return true;
}

std::vector<std::uint8_t> area(1024);
std::vector<std::uint8_t> owner_area(1024);

// READ_FIRST / READ_NEXT over the users' names.
void BM_KeyWalk(benchmark::State& state) {
    Counted c;
    if (!open_large(state)) return;
    long ops = 0;
    const long before = c.calls();
    for (auto _ : state) {
        for (int rc = db_read_first("A_USERS", "Name", area.data()); rc == RC_OK;
             rc = db_read_next("A_USERS", "Name", area.data()))
            ++ops;
    }
    report_calls(state, c.calls() - before, ops);
}
BENCHMARK(BM_KeyWalk)->Unit(benchmark::kMillisecond);

// The files by name, each file's receivers, and READ_OWNER from each
// receiver back to its file.
void BM_SetWalkWithReadOwner(benchmark::State& state) {
    Counted c;
    if (!open_large(state)) return;
    long ops = 0;
    const long before = c.calls();
    for (auto _ : state) {
        for (int rc = db_read_first("B1_FILES", "File", area.data()); rc == RC_OK;
             rc = db_read_next("B1_FILES", "File", area.data())) {
            ++ops;
            for (int m = db_read_member_first("B1_FILES", "B2_FILES", owner_area.data()); m == RC_OK;
                 m = db_read_member_next("B1_FILES", "B2_FILES", owner_area.data())) {
                db_read_owner("B1_FILES", "B2_FILES", area.data());
                ops += 2;
            }
        }
    }
    report_calls(state, c.calls() - before, ops);
}
BENCHMARK(BM_SetWalkWithReadOwner)->Unit(benchmark::kMillisecond);

// READ_FIND of file names picked at random among those present.
void BM_ReadFind(benchmark::State& state) {
    Counted c;
    if (!open_large(state)) return;
    std::vector<std::string> names;
    for (int rc = db_read_first("B1_FILES", "File", area.data()); rc == RC_OK;
         rc = db_read_next("B1_FILES", "File", area.data()))
        names.emplace_back(reinterpret_cast<const char*>(area.data()));
    if (names.empty()) return state.SkipWithError("no files");
    std::mt19937 rng(4711);
    std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
    long ops = 0;
    const long before = c.calls();
    for (auto _ : state) {
        std::array<char, 13> v{};
        const std::string& name = names[pick(rng)];
        name.copy(v.data(), v.size() - 1);
        if (db_read_find("B1_FILES", "File", area.data(), v.data()) != RC_OK)
            return state.SkipWithError("a present file was not found");
        ++ops;
    }
    report_calls(state, c.calls() - before, ops);
}
BENCHMARK(BM_ReadFind)->Unit(benchmark::kMicrosecond);

// RECORD_ADD of records with a 20-byte text key, into a key that already
// holds range(0) entries.
void BM_RecordAdd(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    std::random_device rd;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kv_bench_add_" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    {
        Counted c;
        format::SchemaSpec schema;
        schema.file_prefix = "BA";
        format::FieldSpec name;
        name.name = "Name";
        name.length = 20;
        name.key = true;
        format::FieldSpec pad;
        pad.name = "Pad";
        pad.length = 20;
        schema.records.push_back({"R", {name, pad}});
        std::string error;
        const std::string prefix = dir.string() + "/";
        if (!format::write_dictionary_file(schema, (dir / "BENCH.DBD").string(), error) ||
            db_open(prefix.c_str(), "BENCH.DBD", DB_SHARE_DENY_NONE) != RC_OK) {
            state.SkipWithError("cannot build the database");
        } else {
            std::vector<char> r(40);
            std::mt19937 rng(99);
            auto fill = [&](unsigned n) {
                std::fill(r.begin(), r.end(), '\0');
                std::snprintf(r.data(), 20, "k%08u", n);
            };
            bool ok = true;
            for (int i = 0; i < entries && ok; ++i) {
                fill(static_cast<unsigned>(rng() % 100000000));
                ok = db_record_add("R", r.data()) == RC_OK;
            }
            db_flush();
            long ops = 0;
            const long before = c.calls();
            for (auto _ : state) {
                fill(static_cast<unsigned>(rng() % 100000000));
                if (db_record_add("R", r.data()) != RC_OK) {
                    ok = false;
                    break;
                }
                ++ops;
            }
            if (!ok) state.SkipWithError("RECORD_ADD failed");
            report_calls(state, c.calls() - before, ops);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
// A fixed count of adds, so that the key is built once per size.
BENCHMARK(BM_RecordAdd)->Arg(1000)->Arg(100000)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
