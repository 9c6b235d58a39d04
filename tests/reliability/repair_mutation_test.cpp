// kvrepair on randomly damaged copies of a small database: bytes changed
// anywhere in a data or key file, or a file cut short. The repair must not
// read outside what it has, must leave a database that checks clean or list
// what it could not mend, and a second repair of its result must find
// nothing to change. Every record whose own slot bytes the damage left
// alone must still be there with its data, or be named as not kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "engine/dictionary.h"
#include "format/catalog.h"
#include "support/temp_dir.h"
#include "format/bytes.h"
#include "tools/cli/options.h"
#include "tools/kvload/load.h"
#include "tools/kvrepair/repair.h"
#include "tools/tool_fixture.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

// Each record type's data file name and slot length, by type.
struct TypeFiles {
    std::vector<bool> provable;  // the type has keys or sets
    std::vector<std::string> data;
    std::vector<int> slot_length;
    std::vector<int> data_offset;
    std::vector<std::string> names;
};

TypeFiles type_files(const format::Catalog& c) {
    TypeFiles f;
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        const auto& r = c.record_types[static_cast<std::size_t>(t)];
        f.data.push_back(format::data_file_name(c, t));
        f.data_offset.push_back(6 + 8 * r.owner_of_count + 12 * r.member_of_count);
        f.slot_length.push_back(f.data_offset.back() + r.data_length);
        f.names.push_back(r.name);
        bool keys = false;
        for (int i = 0; i < r.field_count; ++i)
            keys = keys || (c.fields[static_cast<std::size_t>(r.first_field + i)].flags & format::kFieldIsKey);
        f.provable.push_back(keys || r.owner_of_count > 0 || r.member_of_count > 0);
    }
    return f;
}

// The live records of a data file image by slot: data bytes.
std::map<std::uint32_t, Bytes> live_records(const Bytes& f, int slot_length, int data_offset) {
    std::map<std::uint32_t, Bytes> out;
    if (f.size() < 32) return out;
    const std::uint32_t next = format::get32(f.data() + 12);
    const std::uint64_t in_file = (f.size() - 32) / std::uint64_t(slot_length);
    std::map<std::uint32_t, bool> free;
    for (std::uint32_t a = format::get32(f.data() + 16); a != 0 && a < next && a <= in_file && !free[a];
         a = format::get32(f.data() + 32 + (a - 1) * std::size_t(slot_length) + 2))
        free[a] = true;
    for (std::uint32_t a = 1; a < next && a <= in_file; ++a) {
        const std::uint8_t* s = f.data() + 32 + (a - 1) * std::size_t(slot_length);
        if (free[a] || format::get16(s) != data_offset) continue;
        out[a] = Bytes(s + data_offset, s + slot_length);
    }
    return out;
}

// Every record of `good` whose slot bytes `damaged` holds unchanged is a
// live record of the repaired files with the same data, or named as not
// kept in a plan that lists something, or in a data file left as it was
// with a line saying why. A record of a type without keys and sets is left
// out: nothing but its own slot speaks for it, so a free-slot head changed
// to name it is a consistent database.
void expect_untouched_records_kept_or_named(const TypeFiles& types, const Files& good, const Files& damaged,
                                            const tools::RepairPlan& plan, const std::string& label) {
    for (std::size_t t = 0; t < types.data.size(); ++t) {
        const std::string& name = types.data[t];
        const auto g = good.find(name);
        const auto d = damaged.find(name);
        if (g == good.end() || d == damaged.end() || !types.provable[t]) continue;
        const int length = types.slot_length[t];
        const auto n = plan.new_files.find(name);
        const Bytes& repaired = n == plan.new_files.end() ? d->second : n->second;
        const bool left_alone = n == plan.new_files.end() &&
                                std::any_of(plan.unrepaired.begin(), plan.unrepaired.end(), [&](const std::string& l) {
                                    return l.rfind(name + ": header", 0) == 0;
                                });
        const auto now = live_records(repaired, length, types.data_offset[t]);
        for (const auto& [slot, data] : live_records(g->second, length, types.data_offset[t])) {
            const std::uint32_t a = slot;
            const std::size_t at = 32 + (a - 1) * std::size_t(length);
            if (d->second.size() < at + std::size_t(length) ||
                !std::equal(g->second.begin() + static_cast<long>(at), g->second.begin() + static_cast<long>(at + std::size_t(length)),
                            d->second.begin() + static_cast<long>(at)))
                continue;  // its own bytes were damaged
            const auto kept = now.find(a);
            if (kept != now.end() && kept->second == data) continue;
            const bool named = !plan.unrepaired.empty() &&
                               std::any_of(plan.lost.begin(), plan.lost.end(), [&](const tools::LostRecordName& l) {
                                   return l.type == types.names[t] && l.slot == a;
                               });
            EXPECT_TRUE(named || left_alone) << label << ": record " << types.names[t] << " in slot " << a
                                             << " is gone without a word";
        }
    }
}

TEST(RepairMutation, RandomDamageIsRepairedOrListedAndASecondRepairFindsNothing) {
    TempDir dir;
    compile_to(read_text(example("kestrava.ddl")), dir.file("KV01CDB.DBD"));
    const Bytes dictionary = read_file(dir.file("KV01CDB.DBD"));
    format::Catalog c;
    std::string error;
    ASSERT_TRUE(change::load_dictionary(platform::host_file_system(), dir.file("KV01CDB.DBD"), c, error)) << error;
    tools::LoadPlan plan;
    tools::LoadError bad;
    ASSERT_TRUE(tools::read_load_input(c, read_text(example("kestrava.jsonl")), plan, bad)) << bad.message;
    ASSERT_TRUE(tools::load_plan(platform::host_file_system(), dir.path(), "KV01CDB.DBD", c, dictionary, plan, error)) << error;
    Files good;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file() && e.path().filename() != "KV01CDB.DBD")
            good[e.path().filename().string()] = read_file(e.path().string());

    const TypeFiles types = type_files(c);
    std::mt19937 rng(20261223);
    int clean = 0, listed = 0;
    for (int round = 0; round < 300; ++round) {
        Files files = good;
        auto it = std::next(files.begin(), static_cast<long>(rng() % files.size()));
        Bytes& f = it->second;
        const unsigned kind = rng() % 4;
        if (kind == 0) {
            f.resize(rng() % (f.size() + 1));
        } else {
            const int flips = 1 + static_cast<int>(rng() % (kind == 3 ? 40 : 4));
            for (int i = 0; i < flips && !f.empty(); ++i) f[rng() % f.size()] = static_cast<std::uint8_t>(rng());
        }
        const std::string label = "round " + std::to_string(round) + ": " + it->first;
        const tools::RepairPlan first = tools::plan_repair(dictionary, "KV01CDB.DBD", files);
        ASSERT_TRUE(first.readable) << label << ": " << first.error;
        expect_untouched_records_kept_or_named(types, good, files, first, label);
        (first.unrepaired.empty() ? clean : listed)++;
        for (const auto& [name, bytes] : first.new_files) files[name] = bytes;
        const tools::RepairPlan second = tools::plan_repair(dictionary, "KV01CDB.DBD", files);
        std::string changes;
        for (const auto& l : second.changes) changes += "\n  " + l;
        EXPECT_TRUE(second.new_files.empty()) << label << ": the second repair changes" << changes;
        if (first.unrepaired.empty()) {
            EXPECT_TRUE(second.problems_before.empty()) << label << ": " << second.problems_before[0];
        }
    }
    std::cout << "random damages: " << clean << " repaired clean, " << listed << " with what could not be mended listed\n";
}

// Bits flipped in the 6-byte slot headers (data_offset, free_link) of
// random slots, and in data file headers.
TEST(RepairMutation, FlippedSlotHeaderBitsLoseNoRecordWithoutAWord) {
    TempDir dir;
    compile_to(read_text(example("kestrava.ddl")), dir.file("KV01CDB.DBD"));
    const Bytes dictionary = read_file(dir.file("KV01CDB.DBD"));
    format::Catalog c;
    std::string error;
    ASSERT_TRUE(change::load_dictionary(platform::host_file_system(), dir.file("KV01CDB.DBD"), c, error)) << error;
    tools::LoadPlan plan;
    tools::LoadError bad;
    ASSERT_TRUE(tools::read_load_input(c, read_text(example("kestrava.jsonl")), plan, bad)) << bad.message;
    ASSERT_TRUE(tools::load_plan(platform::host_file_system(), dir.path(), "KV01CDB.DBD", c, dictionary, plan, error)) << error;
    Files good;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file() && e.path().filename() != "KV01CDB.DBD")
            good[e.path().filename().string()] = read_file(e.path().string());
    const TypeFiles types = type_files(c);
    std::mt19937 rng(60);
    for (int round = 0; round < 600; ++round) {
        Files files = good;
        const std::size_t t = rng() % types.data.size();
        Bytes& f = files[types.data[t]];
        const std::uint32_t slots = (static_cast<std::uint32_t>(f.size()) - 32) / static_cast<std::uint32_t>(types.slot_length[t]);
        const int flips = 1 + static_cast<int>(rng() % 3);
        std::string label = "round " + std::to_string(round) + ": " + types.data[t];
        for (int i = 0; i < flips; ++i) {
            const bool header = rng() % 4 == 0;
            // In the header, the low byte of next_slot or of free_slot_head.
            const std::size_t at = header ? (rng() % 2 ? 12 : 16) : 32 + (rng() % slots) * std::size_t(types.slot_length[t]) + rng() % 6;
            const int bit = static_cast<int>(rng() % (header ? 6 : 8));
            f[at] = static_cast<std::uint8_t>(f[at] ^ (1 << bit));
            label += " byte " + std::to_string(at) + " bit " + std::to_string(bit);
        }
        const tools::RepairPlan first = tools::plan_repair(dictionary, "KV01CDB.DBD", files);
        ASSERT_TRUE(first.readable) << label << ": " << first.error;
        expect_untouched_records_kept_or_named(types, good, files, first, label);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace kvtest
