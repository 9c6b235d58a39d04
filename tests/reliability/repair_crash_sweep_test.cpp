// The crash sweep of kvrepair: a seeded write workload runs through the
// engine on a file layer that loses power after the Nth write (every N, and
// again with the Nth write cut short at a sector boundary). After each
// crash kvrepair's plan is applied to the files as they were left; the
// checker must then find nothing, and the records and set chains must be
// exactly those after the last call that returned, or after the call in
// flight (after a cut write, the in-flight record's bytes may be new up to a
// sector boundary and old behind it), at every point. The only lines the
// repair may leave are the names of records it did not keep (a delete whose
// key pages the crash lost is finished), none of them in the state reached.
// The workloads add into slots from the end, from free-slot chains of one
// slot and of several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "engine/dictionary.h"
#include "format/writer/dictionary_writer.h"
#include "engine/flush.h"
#include "platform/testing/fault_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"
#include "tools/kvrepair/repair.h"

using namespace kvtest;

namespace {

using format::get16;
using format::get32;

const char kDictionary[] = "SWEEP.DBD";

format::SchemaSpec crash_schema() {
    format::SchemaSpec s;
    s.file_prefix = "CS";
    s.records.push_back({"OWNER", {text_field("Name", 12, true), int_field("Num", 0x02, 2, true)}});
    s.records.push_back({"MEMBER", {text_field("Label", 12, true), int_field("Rank", 0x02, 2)}});
    s.records.push_back({"PLAIN", {text_field("Text", 10, true)}});
    s.sets.push_back({"OWNER", "MEMBER", true, "Rank"});
    s.sets.push_back({"OWNER", "PLAIN", false, ""});
    return s;
}

const char* const kTypes[] = {"OWNER", "MEMBER", "PLAIN"};

enum class Op { open, add, update, remove, connect, disconnect, flush, close };

struct Step {
    Op op = Op::open;
    int type = 0;
    std::uint32_t address = 0;  // the record (update, remove, connect, disconnect)
    std::uint32_t owner = 0;    // the owner (connect, disconnect)
    Bytes data;
};

int run(const Step& s) {
    const char* type = kTypes[s.type];
    switch (s.op) {
        case Op::open: return db_open("", kDictionary, DB_SHARE_DENY_NONE);
        case Op::add: return db_record_add(type, s.data.data());
        case Op::update: make_current(type, s.address); return db_record_update(type, s.data.data());
        case Op::remove: make_current(type, s.address); return db_record_delete(type);
        case Op::connect:
            make_current("OWNER", s.owner);
            make_current(type, s.address);
            return db_set_connect("OWNER", type);
        case Op::disconnect:
            make_current("OWNER", s.owner);
            make_current(type, s.address);
            return db_set_disconnect("OWNER", type);
        case Op::flush: return db_flush();
        case Op::close: return db_close();
    }
    return -1;
}

// The records (type, address -> data) and set chains (set, owner -> members
// in order) that the data files hold, read straight from a consistent state.
struct State {
    std::map<std::pair<int, std::uint32_t>, Bytes> records;
    std::map<std::pair<int, std::uint32_t>, std::vector<std::uint32_t>> chains;
    bool operator==(const State&) const = default;
};

struct Layouts {
    int data_offset[3] = {};
    int data_length[3] = {};
    int owner_block[3] = {};  // OWNER's block of the set whose member is the type
    int member_block[3] = {};
    std::vector<std::string> names;  // key and data files
};

State snapshot(const platform::MemoryFileSystem& fs, const Layouts& l) {
    State st;
    for (int t = 0; t < 3; ++t) {
        const Bytes* f = fs.get(l.names[2 * t + 1]);
        if (!f || f->size() < 32) continue;
        const int length = get16(f->data() + 20);
        const std::uint32_t next = get32(f->data() + 12);
        std::vector<bool> free(next, false);
        for (std::uint32_t a = get32(f->data() + 16); a != 0 && a < next && !free[a];
             a = get32(f->data() + 32 + (a - 1) * length + 2))
            free[a] = true;
        for (std::uint32_t a = 1; a < next; ++a) {
            if (free[a]) continue;
            const std::uint8_t* s = f->data() + 32 + (a - 1) * length;
            st.records[{t, a}] = Bytes(s + l.data_offset[t], s + l.data_offset[t] + l.data_length[t]);
        }
    }
    const Bytes* owners = fs.get(l.names[1]);
    for (int m = 1; m < 3 && owners; ++m) {
        const Bytes* f = fs.get(l.names[2 * m + 1]);
        for (const auto& [key, data] : st.records) {
            if (key.first != 0) continue;
            const std::uint8_t* p = owners->data() + 32 + (key.second - 1) * get16(owners->data() + 20) + l.owner_block[m];
            std::vector<std::uint32_t> chain;
            for (std::uint32_t x = get32(p); f && x != 0 && chain.size() < 1000;
                 x = get32(f->data() + 32 + (x - 1) * get16(f->data() + 20) + l.member_block[m] + 8))
                chain.push_back(x);
            if (!chain.empty()) st.chains[{m, key.second}] = chain;
        }
    }
    return st;
}

// The workload, made up while it runs cleanly: its steps and the state
// after each (states[k] after steps[k]).
struct Workload {
    std::vector<Step> steps;
    std::vector<State> states;
    long writes = 0;
};

Bytes text_record(const std::string& text, int length, std::int16_t number, bool with_number) {
    Bytes r(static_cast<std::size_t>(length + (with_number ? 2 : 0)), 0);
    std::memcpy(r.data(), text.data(), std::min<std::size_t>(text.size(), static_cast<std::size_t>(length)));
    if (with_number) std::memcpy(r.data() + length, &number, 2);
    return r;
}

class RepairCrashSweep : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(format::build_dictionary(crash_schema(), dictionary, error)) << error;
        ASSERT_TRUE(format::decode_dictionary(dictionary.data(), dictionary.size(), catalog));
        // The workload's types by name; the dictionary may hold them in
        // another order.
        int index[3] = {-1, -1, -1};
        for (int t = 0; t < 3; ++t)
            for (int c = 0; c < static_cast<int>(catalog.record_types.size()); ++c)
                if (std::string(catalog.record_types[static_cast<std::size_t>(c)].name) == kTypes[t]) index[t] = c;
        for (int t = 0; t < 3; ++t) {
            ASSERT_GE(index[t], 0);
            layouts.names.push_back(format::key_file_name(catalog, index[t]));
            layouts.names.push_back(format::data_file_name(catalog, index[t]));
        }
        layouts.data_offset[0] = 6 + 16;
        layouts.data_length[0] = 14;
        for (int m = 1; m < 3; ++m) {
            layouts.data_offset[m] = 6 + 12;
            layouts.member_block[m] = 6;
        }
        layouts.data_length[1] = 14;
        layouts.data_length[2] = 10;
        // The owner's blocks follow its owner-of chain.
        const auto& owner = catalog.record_types[static_cast<std::size_t>(index[0])];
        int link = owner.owner_of_first;
        for (int o = 0; o < owner.owner_of_count; ++o) {
            const int mt = catalog.owner_of[static_cast<std::size_t>(link)].member_type;
            layouts.owner_block[mt == index[1] ? 1 : 2] = 6 + 8 * o;
            link = catalog.owner_of[static_cast<std::size_t>(link)].next;
        }
    }
    void TearDown() override {
        engine::abandon_database();
        engine::db_use_file_system(nullptr);
    }

    void fresh(platform::MemoryFileSystem& memory) { memory.put(kDictionary, dictionary); }

    void make_workload(unsigned seed) {
        work = Workload{};
        add_kind.clear();
        platform::MemoryFileSystem memory;
        fresh(memory);
        platform::FaultFileSystem crash(memory);
        engine::db_use_file_system(&crash);
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        std::vector<std::uint32_t> live[3];
        std::map<std::pair<int, std::uint32_t>, std::uint32_t> owner_of;  // member -> owner
        std::map<std::uint32_t, int> members_of;                          // owner -> members in both sets
        int serial = 0;
        auto push = [&](Step s) {
            int kind = 0;
            if (s.op == Op::add) {
                const Bytes* f = memory.get(layouts.names[2 * s.type + 1]);
                const std::uint32_t head = f && f->size() >= 32 ? get32(f->data() + 16) : 0;
                if (head != 0) kind = get32(f->data() + 32 + (head - 1) * get16(f->data() + 20) + 2) == 0 ? 1 : 2;
            }
            add_kind.push_back(kind);
            ASSERT_EQ(run(s), RC_OK) << "step " << work.steps.size();
            if (s.op == Op::add) live[s.type].push_back(current_of(kTypes[s.type]));
            work.steps.push_back(s);
            work.states.push_back(snapshot(memory, layouts));
        };
        push({Op::open, 0, 0, 0, {}});
        for (int i = 0; i < 400; ++i) {
            const int r = static_cast<int>(pick(100));
            Step s;
            if (live[0].size() < 3 || r < 8) {
                s = {Op::add, 0, 0, 0, text_record("own" + std::to_string(pick(50)), 12, std::int16_t(serial++), true)};
            } else if (r < 30) {
                const int t = 1 + static_cast<int>(pick(2));
                s = {Op::add, t, 0, 0,
                     t == 1 ? text_record("m" + std::to_string(pick(40)), 12, std::int16_t(pick(5)), true)
                            : text_record("p" + std::to_string(pick(30)), 10, 0, false)};
            } else if (r < 55) {
                const int t = 1 + static_cast<int>(pick(2));
                std::vector<std::uint32_t> free_ones;
                for (auto a : live[t])
                    if (!owner_of.count({t, a})) free_ones.push_back(a);
                if (free_ones.empty()) continue;
                const std::uint32_t a = free_ones[pick(free_ones.size())];
                const std::uint32_t o = live[0][pick(live[0].size())];
                s = {Op::connect, t, a, o, {}};
                owner_of[{t, a}] = o;
                ++members_of[o];
            } else if (r < 67) {
                if (owner_of.empty()) continue;
                auto it = std::next(owner_of.begin(), static_cast<long>(pick(owner_of.size())));
                s = {Op::disconnect, it->first.first, it->first.second, it->second, {}};
                --members_of[it->second];
                owner_of.erase(it);
            } else if (r < 80) {
                const int t = static_cast<int>(pick(3));
                if (live[t].empty()) continue;
                const std::uint32_t a = live[t][pick(live[t].size())];
                Bytes data = t == 0   ? text_record("own" + std::to_string(pick(50)), 12, std::int16_t(serial++), true)
                             : t == 1 ? text_record("m" + std::to_string(pick(40)), 12, 0, true)
                                      : text_record("p" + std::to_string(pick(30)), 10, 0, false);
                if (t == 1) {  // the order field stays: the chain keeps its order
                    auto old_it = work.states.back().records.find({1, a});
                    ASSERT_NE(old_it, work.states.back().records.end()) << "member " << a << " at step " << work.steps.size();
                    const Bytes& old = old_it->second;
                    std::memcpy(data.data() + 12, old.data() + 12, 2);
                }
                s = {Op::update, t, a, 0, data};
            } else if (r < 95) {
                const int t = static_cast<int>(pick(3));
                std::vector<std::uint32_t> loose;
                for (auto a : live[t])
                    if (t == 0 ? members_of[a] == 0 : !owner_of.count({t, a})) loose.push_back(a);
                if (loose.empty() || (t == 0 && live[0].size() <= 3)) continue;
                const std::uint32_t a = loose[pick(loose.size())];
                s = {Op::remove, t, a, 0, {}};
                live[t].erase(std::find(live[t].begin(), live[t].end(), a));
            } else {
                s = {Op::flush, 0, 0, 0, {}};
            }
            push(s);
            if (HasFatalFailure()) return;
        }
        push({Op::close, 0, 0, 0, {}});
        work.writes = crash.write_calls();
        engine::db_use_file_system(nullptr);
    }

    // Runs the workload until write n crashes it; returns the index of the
    // call in flight (the first that failed), or the number of steps when
    // none failed.
    std::size_t crash_run(platform::MemoryFileSystem& memory, long n, bool cut) {
        fresh(memory);
        platform::FaultFileSystem crash(memory);
        crash.crash_after(n, cut);
        engine::db_use_file_system(&crash);
        std::size_t k = 0;
        while (k < work.steps.size() && run(work.steps[k]) == RC_OK) ++k;
        engine::abandon_database();
        engine::db_use_file_system(nullptr);
        return k;
    }

    // The bytes of record (t, a) equal `after` up to a sector boundary of
    // the data file and `before` (when there is one) behind it.
    bool torn_between(int t, std::uint32_t a, const Bytes& got, const Bytes& after, const Bytes* before) const {
        const int length = layouts.data_offset[t] + layouts.data_length[t];
        const std::uint64_t start = 32 + std::uint64_t(a - 1) * std::uint64_t(length) + std::uint64_t(layouts.data_offset[t]);
        for (std::uint64_t boundary = start / 512 * 512; boundary <= start + got.size() + 512; boundary += 512) {
            bool ok = true;
            for (std::size_t i = 0; i < got.size() && ok; ++i) {
                if (start + i < boundary) ok = got[i] == after[i];
                else if (before) ok = got[i] == (*before)[i];
            }
            if (ok) return true;
        }
        return false;
    }

    // The repaired state equals `expected`, but for at most one record torn
    // between `expected` and `other` when `torn` is allowed.
    bool matches(const State& got, const State& expected, const State& other, bool torn) const {
        if (got == expected) return true;
        if (!torn || got.chains != expected.chains || got.records.size() != expected.records.size()) return false;
        int differing = 0;
        for (const auto& [key, data] : got.records) {
            auto e = expected.records.find(key);
            if (e == expected.records.end()) return false;
            if (e->second == data) continue;
            auto o = other.records.find(key);
            if (++differing > 1 ||
                !torn_between(key.first, key.second, data, e->second, o == other.records.end() ? nullptr : &o->second))
                return false;
        }
        return true;
    }

    std::string describe(const State& s) const {
        std::string out;
        for (const auto& [key, data] : s.records) {
            out += kTypes[key.first] + std::string(":") + std::to_string(key.second) + "=";
            for (std::uint8_t b : data) out += b >= 32 && b < 127 ? std::string(1, char(b)) : ".";
            out += " ";
        }
        for (const auto& [key, chain] : s.chains) {
            out += "\n  set " + std::string(kTypes[key.first]) + " owner " + std::to_string(key.second) + ":";
            for (auto x : chain) out.append(" ").append(std::to_string(x));
        }
        return out;
    }

    // One crash point: repair, check, compare.
    void sweep_point(long n, bool cut) {
        platform::MemoryFileSystem memory;
        const std::size_t k = crash_run(memory, n, cut);
        std::map<std::string, Bytes> files;
        for (const auto& name : layouts.names)
            if (const Bytes* f = memory.get(name)) files[name] = *f;
        const tools::RepairPlan plan = tools::plan_repair(dictionary, kDictionary, files);
        ASSERT_TRUE(plan.readable) << plan.error;
        // The only lines allowed are the names of records not kept: a delete
        // whose key entries were lost with the cache is finished and named.
        std::string lines;
        for (const auto& l : plan.unrepaired)
            if (std::none_of(plan.lost.begin(), plan.lost.end(),
                             [&](const tools::LostRecordName& n) { return l.find(n.description) != std::string::npos; }))
                lines += "\n  " + l;
        ASSERT_TRUE(lines.empty()) << "write " << n << (cut ? " cut" : "") << ": not repaired:" << lines;
        for (const auto& [name, bytes] : plan.new_files) memory.put(name, bytes);
        const State got = snapshot(memory, layouts);
        // Step k failed (or k is past the end): before it is states[k - 1].
        const State& before = work.states[k - 1];
        const State& after = k < work.states.size() ? work.states[k] : before;
        const bool as_before = matches(got, before, after, cut), as_after = matches(got, after, before, cut);
        EXPECT_TRUE(as_before || as_after)
            << "write " << n << (cut ? " cut" : "") << ", call in flight: step " << k << "\nrepaired:" << describe(got)
            << "\nbefore:" << describe(before) << "\nafter:" << describe(after);
        // A record named as not kept is one that the state the repair
        // reached does not hold.
        const State& reached = as_before ? before : after;
        for (const auto& l : plan.lost) {
            int t = 0;
            while (t < 3 && l.type != kTypes[t]) ++t;
            EXPECT_FALSE(reached.records.count({t, l.slot})) << "write " << n << ": named but kept: " << l.description;
        }
        lost_named += plan.lost.empty() ? 0 : 1;
        if (k < work.steps.size() && work.steps[k].op == Op::add) ++add_points[add_kind[k]];
    }

    // Every crash point of the workloads of a few seeds.
    void sweep(bool cut) {
        long points = 0;
        for (unsigned seed : {1414u, 2026u, 77u}) {
            make_workload(seed);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_GT(work.writes, 500);
            for (long n = 1; n <= work.writes; ++n) {
                sweep_point(n, cut);
                if (HasFailure()) return;
            }
            points += work.writes;
        }
        std::cout << "crash points (" << (cut ? "write N cut at a sector" : "writes lost after write N")
                  << "): " << points << "; in an add from the end " << add_points[0] << ", from a chain of one free slot "
                  << add_points[1] << ", from a longer chain " << add_points[2] << "; " << lost_named
                  << " repairs named records not kept\n";
        EXPECT_GT(add_points[1], 0);
        EXPECT_GT(add_points[2], 0);
    }

    Bytes dictionary;
    format::Catalog catalog;
    Layouts layouts;
    Workload work;
    long lost_named = 0;
    long add_points[3] = {};      // crash points in adds by where the slot came from
    std::vector<int> add_kind;    // by step: 0 the end, 1 a chain of one free slot, 2 a longer chain
};

TEST_F(RepairCrashSweep, EveryWriteLostAfterIt) { sweep(false); }

TEST_F(RepairCrashSweep, EveryWriteCutShortAtASector) { sweep(true); }

}  // namespace
