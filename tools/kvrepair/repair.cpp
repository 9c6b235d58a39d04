// Planning a repair: evidence, sets, chains, keys, and the check of the result.
#include "tools/kvrepair/repair.h"

#include <algorithm>
#include <set>

#include "engine/db_host.h"
#include "format/data_file.h"
#include "engine/check/check.h"
#include "engine/db.h"
#include "engine/flush.h"
#include "platform/testing/memory_file_system.h"
#include "tools/kvrepair/repair_evidence.h"
#include "tools/kvrepair/repair_keys.h"
#include "tools/kvrepair/repair_lost.h"
#include "tools/kvrepair/repair_model.h"
#include "tools/kvrepair/repair_sets.h"
#include "tools/kvrepair/repair_slots.h"

namespace tools {

namespace {

// The engine works on an in-memory copy for as long as this lives.
struct MemoryDatabase {
    platform::MemoryFileSystem memory;
    platform::FileSystem* previous;
    // The old file system is noted in the initializer, before the switch. The destructor body puts
    // it back while `memory` still exists, whichever return ends the scope.
    MemoryDatabase() : previous(&engine::db_file_system()) { engine::db_use_file_system(&memory); }
    ~MemoryDatabase() { engine::db_use_file_system(previous); }
    MemoryDatabase(const MemoryDatabase&) = delete;
    MemoryDatabase& operator=(const MemoryDatabase&) = delete;
};

// rfind from position 0 tests only the start of the line. The colon keeps a name from matching a
// longer one: "A.D1" fits "A.D1: slot 2" but not "A.D12: slot 2".
bool names_file(const std::string& line, const std::string& file) { return line.rfind(file + ":", 0) == 0; }

}  // namespace

// Runs the engine's own check over the given bytes in memory. False means that no check took
// place, with the reason in `error` and `problems` as it was; problems found still give true.
// plan_repair calls it twice, on the files as they came and on the repaired set.
bool check_images(const std::vector<std::uint8_t>& dictionary, const std::string& dictionary_name,
                  const std::map<std::string, std::vector<std::uint8_t>>& files, std::vector<std::string>& problems,
                  std::string& error) {
    // MemoryDatabase swaps the file system of the whole engine, so a database already open would
    // have its files taken from under it.
    if (engine::db_is_open()) {
        error = "a database is open in this process already";
        return false;
    }
    MemoryDatabase m;
    m.memory.put(dictionary_name, dictionary);
    for (const auto& [name, bytes] : files) m.memory.put(name, bytes);
    if (db_open("", dictionary_name.c_str(), DB_SHARE_DENY_NONE) != RC_OK) {
        error = "the engine cannot open the database";
        return false;
    }
    problems.clear();
    for (const auto& p : engine::check_database()) problems.push_back(engine::problem_line(p));
    // The engine must be done with the database before `m` goes; when closing fails, it is
    // abandoned instead.
    if (db_close() != RC_OK) engine::abandon_database();
    return true;
}

// Works out the repair and leaves `files` unchanged; new contents end up in plan.new_files. The
// steps build on each other: liveness decides what counts as a record, then losses are named, sets
// and free chains repaired, data images made, key files rebuilt, and the outcome checked. An early
// return leaves plan.error set and plan.readable not yet raised.
RepairPlan plan_repair(const std::vector<std::uint8_t>& dictionary, const std::string& dictionary_name,
                       const std::map<std::string, std::vector<std::uint8_t>>& files) {
    RepairPlan plan;
    format::Catalog catalog;
    if (!format::decode_dictionary(dictionary.data(), dictionary.size(), catalog)) {
        plan.error = dictionary_name + " is shorter than its header says";
        return plan;
    }
    const std::string bad = format::validate_catalog(catalog);
    if (!bad.empty()) {
        plan.error = dictionary_name + ": " + bad;
        return plan;
    }
    if (!check_images(dictionary, dictionary_name, files, plan.problems_before, plan.error)) return plan;
    plan.readable = true;

    repair::Database db;
    repair::Report report;
    repair::describe(catalog, db);
    const int types = static_cast<int>(catalog.record_types.size());
    for (int t = 0; t < types; ++t) {
        auto d = files.find(db.data[static_cast<std::size_t>(t)].name);
        repair::load_data_file(db, t, d == files.end() ? nullptr : &d->second, report);
        auto k = files.find(db.key_names[static_cast<std::size_t>(t)]);
        db.keys[static_cast<std::size_t>(t)] = k == files.end() ? nullptr : &k->second;
    }
    repair::decide_liveness(db, report);
    // Records the keys name in slots the data file lost: nothing can bring
    // them back.
    for (int t = 0; t < types; ++t) {
        const repair::DataImage& d = db.data[static_cast<std::size_t>(t)];
        if (!d.usable) continue;
        const std::uint64_t header = format::kFileHeaderSize;
        const std::uint64_t bytes = d.original.size() > header ? d.original.size() - header : 0;
        // Slots count from 1, so this is the first one not wholly in the file. With a slot length
        // of 100, 3 covered slots and 350 bytes after the header, slot 4 begins at 300 and lacks 4
        // * 100 - 350 = 50 bytes.
        const std::uint32_t cut = d.covered + 1;
        if (d.covered < d.slots && std::uint64_t(d.covered) * std::uint64_t(d.slot_length) < bytes && d.live[cut])
            report.fail(d.name, "slot " + std::to_string(cut),
                        "the data file ends inside this record: its last " +
                            std::to_string(std::uint64_t(cut) * std::uint64_t(d.slot_length) - bytes) +
                            " bytes are lost and read as 0 now");
        for (std::uint32_t a : repair::addresses_in_old_keys(db, t)) {
            if (a == 0 || d.is_live(a)) continue;
            // With a slot length of 100 and 350 bytes, address 5 would start at 400, so the file
            // ends before it. An address whose first kDataOffsetSize bytes are present falls to
            // the two later cases.
            if (std::uint64_t(a - 1) * std::uint64_t(d.slot_length) + format::kDataOffsetSize > bytes || !d.exists)
                report.lose(t, a, "a key entry names it, but the data file ends before it");
            else if (a > d.slots)
                report.lose(t, a, "a key entry names it, but it lies beyond next_slot and holds no record");
            else
                report.lose(t, a, "a key entry names it, but it holds no live record");
        }
    }
    // Owners that live members name but that are no records.
    for (const repair::SetLink& s : db.sets) {
        const repair::DataImage& owners = db.data[static_cast<std::size_t>(s.owner_type)];
        const repair::DataImage& members = db.data[static_cast<std::size_t>(s.member_type)];
        if (!owners.usable || !members.usable) continue;
        for (std::uint32_t x = 1; x <= members.slots; ++x) {
            // A dead member slot counts as having no owner, so its leftover pointers report no
            // lost record.
            const std::uint32_t o = members.live[x] ? format::member_pointers(members.slot(x) + s.member_block).owner_record : 0;
            if (o != 0 && !owners.is_live(o))
                report.lose(s.owner_type, o, "members name it as their owner, but it holds no live record");
        }
    }
    plan.lost = repair::name_lost_records(db, report.lost);
    for (std::size_t i = 0; i < plan.lost.size(); ++i)
        report.fail(db.data[static_cast<std::size_t>(report.lost[i].type)].name,
                    "slot " + std::to_string(report.lost[i].slot), plan.lost[i].description);
    plan.doubtful = repair::name_doubtful_records(db, report.doubtful);
    for (std::size_t i = 0; i < plan.doubtful.size(); ++i)
        report.fail(db.data[static_cast<std::size_t>(report.doubtful[i].type)].name,
                    "slot " + std::to_string(report.doubtful[i].slot), plan.doubtful[i].description);
    repair::repair_sets(db, report);
    for (int t = 0; t < types; ++t) repair::rebuild_free_chain(db, t, report);

    for (int t = 0; t < types; ++t) {
        const repair::DataImage& d = db.data[static_cast<std::size_t>(t)];
        if (!d.usable) continue;
        bool changed = false;
        std::vector<std::uint8_t> image = repair::data_file_image(db, t);
        // A data file is replaced only when it was missing or its bytes differ, so an unchanged
        // one stays out of the plan.
        if (!image.empty() && (!d.exists || image != d.original)) {
            plan.new_files[d.name] = std::move(image);
            changed = true;
        }
        const std::string& key_name = db.key_names[static_cast<std::size_t>(t)];
        // A new data file calls for new keys, and so does a lost record of this type or an earlier
        // problem line that names either file. Otherwise the key file is left alone.
        bool rebuild = changed;
        for (const repair::LostRecord& l : report.lost) rebuild = rebuild || l.type == t;
        for (const auto& line : plan.problems_before)
            rebuild = rebuild || names_file(line, key_name) || names_file(line, d.name);
        if (!rebuild) continue;
        std::uint32_t records = 0;
        for (std::uint32_t a = 1; a <= d.slots; ++a) records += d.live[a];
        const std::vector<std::uint8_t>* old = db.keys[static_cast<std::size_t>(t)];
        // A missing key file is made only where there are live records and key fields to put into
        // it.
        if (!old && (records == 0 || db.layouts[static_cast<std::size_t>(t)].key_fields.empty())) continue;
        std::vector<std::uint8_t> keys;
        // The rebuild reports into its own list, taken over only when the new bytes differ from
        // the old file; otherwise changes would be listed for a file that stays.
        repair::Report key_report;
        std::string error;
        if (!repair::rebuild_key_file(db, t, keys, error, key_report)) {
            report.fail(key_name, "", error);
            continue;
        }
        if (old && *old == keys) continue;
        report.changes.insert(report.changes.end(), key_report.changes.begin(), key_report.changes.end());
        plan.new_files[key_name] = std::move(keys);
    }
    for (const auto& n : report.changes) plan.changes.push_back(repair::note_line(n));
    for (const auto& n : report.unrepaired) plan.unrepaired.push_back(repair::note_line(n));

    std::map<std::string, std::vector<std::uint8_t>> result = files;
    for (const auto& [name, bytes] : plan.new_files) result[name] = bytes;
    std::vector<std::string> after;
    std::string error;
    // This second check covers the old files with the new ones laid over them. If it cannot run,
    // its error counts as one more unrepaired line.
    if (!check_images(dictionary, dictionary_name, result, after, error)) after.push_back(error);
    std::set<std::string> listed(plan.unrepaired.begin(), plan.unrepaired.end());
    for (const auto& line : after)
        if (listed.insert(line).second) plan.unrepaired.push_back(line);
    return plan;
}

}  // namespace tools
