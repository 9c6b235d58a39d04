// Writing the live records with their owner references as JSON lines: all
// of them, those of one record type, or those a key value finds; and the
// counting of the owner key values that several records share.
#include "tools/kvdump/dump.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "engine/db_host.h"
#include "engine/db.h"
#include "engine/db_host.h"
#include "change/recovery.h"
#include "engine/flush.h"
#include "format/catalog.h"
#include "tools/cli/options.h"
#include "tools/records/field_values.h"
#include "tools/records/key_choice.h"
#include "tools/records/live_records.h"
#include "tools/records/record_choice.h"
#include "tools/records/record_lines.h"

namespace tools {

namespace {

using format::Catalog;
using format::FieldEntry;

// Which records a dump writes: every live record, or those of one type
// (only the given addresses, in their order, when there are any).
struct Selection {
    int type = -1;
    const std::vector<std::uint32_t>* addresses = nullptr;
    CodePage cp = CodePage::cp437;  // of the texts
    bool slots = false;             // each line names its slot first
};

void dump_catalog(platform::FileSystem& fs, const std::string& folder, const Catalog& c, const Selection& only,
                  const DumpSink& emit,
                  DumpResult& result);

}  // namespace

namespace {

// A change a tool began and did not finish leaves the files in between: the
// reader refuses, as the door's programs do, and names what finishes it.
bool refused_while_pending(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                           const Catalog& c, std::string& error) {
    const change::PendingChange pending = change::pending_change(fs, folder, c);
    if (!pending.any()) return false;
    error = "a change of " + dictionary + " in " + platform::shown_folder(folder) + " is not finished (" +
            pending.journals().front() + "); " + change::recovering_tools(dictionary) +
            " finishes or undoes it; nothing dumped";
    return true;
}

}  // namespace

bool dump_database(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                   std::string& out, DumpResult& result, std::string& error, CodePage cp) {
    return dump_database_to(fs, folder, dictionary, [&](std::uint32_t, const std::string& line) { out += line; }, result,
                            error, cp);
}

bool dump_database_to(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                      const DumpSink& emit, DumpResult& result, std::string& error, CodePage cp) {
    Catalog c;
    if (!load_checked_dictionary(fs, folder, dictionary, c, error)) return false;
    if (refused_while_pending(fs, folder, dictionary, c, error)) return false;
    Selection all;
    all.cp = cp;
    dump_catalog(fs, folder, c, all, emit, result);
    return true;
}

namespace {

// Owner references of a dump: for owner types with a key, each live
// record's place among the records sharing its first key value. Only the
// records of values more than one record holds are kept. Counting passes
// find the hashes of the values that occur more than once: each pass sorts
// 32 bits of the hashes of one share of the values (those whose hash is in
// one residue class), about kHashesPerPass of them, so that counting takes
// a table of bounded size however many records the type has (a type of
// more records takes more passes). A last pass, only when some hash came
// twice, groups the records whose value has such a hash by the value
// itself, so that a hash shared by different values changes nothing.
constexpr std::uint64_t kHashesPerPass = std::uint64_t(1) << 16;  // 256 KiB

struct SharedValues {
    std::unordered_map<std::uint32_t, std::pair<long, long>> place;  // address -> (place, shared)
};

void find_shared_values(const Catalog& c, int t, const DataFile& d, SharedValues& out) {
    const int k = first_key_field(c, t);
    if (k < 0 || d.slots == 0) return;
    const FieldEntry& f = c.fields[static_cast<std::size_t>(c.record_types[static_cast<std::size_t>(t)].first_field + k)];
    const int at = format::field_offsets(c, t)[static_cast<std::size_t>(k)];
    auto each = [&](auto&& use) {
        SlotWindow window(d, scan_span(d));
        for (std::uint32_t a = 1; a <= d.slots; ++a) {
            if (!d.live(a)) continue;
            const std::uint8_t* s = window.slot(a);
            const std::uint8_t* data = s ? record_data_in(c, t, s, d.slot_length) : nullptr;
            if (data) use(a, match_key(f, data + at));
        }
    };
    const std::hash<std::string> hash;
    const std::uint64_t live = d.slots - d.free.size();
    const std::uint64_t passes = std::max<std::uint64_t>(1, (live + kHashesPerPass - 1) / kHashesPerPass);
    // The pass of a value's hash, and the 32 bits of it that are counted.
    auto pass_of = [&](std::uint64_t h) { return h % passes; };
    auto counted = [](std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); };
    std::vector<std::uint32_t> repeated;  // counted bits met twice in a pass, sorted
    std::vector<std::uint32_t> hashes;
    hashes.reserve(static_cast<std::size_t>(std::min(live, live / passes + live / passes / 8 + 64)));
    for (std::uint64_t pass = 0; pass < passes; ++pass) {
        hashes.clear();
        each([&](std::uint32_t, const std::string& v) {
            const std::uint64_t h = hash(v);
            if (pass_of(h) == pass) hashes.push_back(counted(h));
        });
        std::sort(hashes.begin(), hashes.end());
        for (std::size_t i = 1; i < hashes.size(); ++i)
            if (hashes[i] == hashes[i - 1] && (i < 2 || hashes[i - 2] != hashes[i])) repeated.push_back(hashes[i]);
    }
    std::vector<std::uint32_t>().swap(hashes);
    if (repeated.empty()) return;
    std::sort(repeated.begin(), repeated.end());
    std::map<std::string, std::vector<std::uint32_t>> groups;
    each([&](std::uint32_t a, const std::string& v) {
        if (std::binary_search(repeated.begin(), repeated.end(), counted(hash(v)))) groups[v].push_back(a);
    });
    for (const auto& [value, members] : groups)
        if (members.size() > 1)
            for (std::size_t i = 0; i < members.size(); ++i)
                out.place[members[i]] = {static_cast<long>(i + 1), static_cast<long>(members.size())};
}

void dump_catalog(platform::FileSystem& fs, const std::string& folder, const Catalog& c, const Selection& only,
                  const DumpSink& emit,
                  DumpResult& result) {
    const int types = static_cast<int>(c.record_types.size());
    std::vector<DataFile> files(static_cast<std::size_t>(types));
    for (const std::string& name : change::missing_data_files(fs, folder, c))
        result.warnings.push_back(name + ": is missing; the records of its record type are not dumped");
    for (int t = 0; t < types; ++t)
        read_data_file(fs, c, t, folder, files[static_cast<std::size_t>(t)], result.warnings);

    std::vector<SharedValues> shared(static_cast<std::size_t>(types));
    for (int t = 0; t < types; ++t)
        if (c.record_types[static_cast<std::size_t>(t)].owner_of_count != 0)
            find_shared_values(c, t, files[static_cast<std::size_t>(t)], shared[static_cast<std::size_t>(t)]);

    // Owner slots are read through a window of their own per owner type, and
    // the references of recent owners kept in a small table of fixed size.
    std::vector<std::unique_ptr<SlotWindow>> owner_windows(static_cast<std::size_t>(types));
    struct Recent {
        int type = -1;
        std::uint32_t address = 0;
        bool found = false;
        std::string reference;
    };
    std::vector<Recent> recent(4096);
    const OwnerLookup owner_of = [&](int o, std::uint32_t owner, std::string& reference) {
        Recent& r = recent[(std::size_t(owner) * 31 + std::size_t(o)) % recent.size()];
        if (r.type != o || r.address != owner) {
            const DataFile& od = files[static_cast<std::size_t>(o)];
            r.type = o;
            r.address = owner;
            r.found = false;
            if (od.live(owner)) {
                auto& w = owner_windows[static_cast<std::size_t>(o)];
                if (!w) w = std::make_unique<SlotWindow>(od, 16);
                const std::uint8_t* s = w->slot(owner);
                const std::uint8_t* odata = s ? record_data_in(c, o, s, od.slot_length) : nullptr;
                if (odata) {
                    const auto& places = shared[static_cast<std::size_t>(o)].place;
                    auto p = places.find(owner);
                    const long place = p == places.end() ? 1 : p->second.first;
                    const long count = p == places.end() ? 1 : p->second.second;
                    r.reference = owner_reference(c, o, odata, od.position(owner), place, count, only.cp);
                    r.found = true;
                }
            }
        }
        reference = r.reference;
        return r.found;
    };

    std::string line;
    for (int t = 0; t < types; ++t) {
        if (only.type >= 0 && t != only.type) continue;
        const DataFile& d = files[static_cast<std::size_t>(t)];
        SlotWindow window(d, only.addresses ? 1 : scan_span(d));
        auto one = [&](std::uint32_t a) {
            if (!d.live(a)) {
                result.warnings.push_back(d.name + ": slot " + std::to_string(a) +
                                          ": the key names it, but it holds no record; not dumped");
                return;
            }
            const std::uint8_t* s = window.slot(a);
            if (!s) {
                result.warnings.push_back(d.name + ": slot " + std::to_string(a) + ": cannot be read; not dumped");
                return;
            }
            if (!record_line(c, t, a, s, d.slot_length, d.name, owner_of, line, result.warnings, only.cp)) return;
            if (only.slots) line.insert(1, "\"slot\":" + std::to_string(a) + ",");
            emit(a, line);
            ++result.records;
        };
        if (only.addresses) {
            for (std::uint32_t a : *only.addresses) one(a);
        } else {
            for (std::uint32_t a = 1; a <= d.slots; ++a)
                if (d.live(a)) one(a);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- filters

namespace {

bool file_exists_in(platform::FileSystem& fs, const std::string& folder, const std::string& name) {
    return fs.find(platform::join_path(folder, name)) == platform::Found::file;
}

}  // namespace

int dump_filtered(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                  const DumpFilter& filter, std::string& out, DumpResult& result, std::string& error) {
    Catalog c;
    if (!load_checked_dictionary(fs, folder, dictionary, c, error)) return kExitCannot;
    if (refused_while_pending(fs, folder, dictionary, c, error)) return kExitCannot;
    const int t = choose_record_type(c, filter.type, error);
    if (t < 0) return kExitProblems;
    const std::string type = record_type_name(c, t);
    Selection only;
    only.type = t;
    only.cp = filter.code_page;
    only.slots = filter.slots;
    std::vector<std::uint32_t> found;
    KeyChoice choice;
    if (!filter.key.empty()) {
        if (!parse_key_choice(c, t, filter.key, choice, error, filter.code_page)) return kExitProblems;
        only.addresses = &found;
        if (file_exists_in(fs, folder, format::data_file_name(c, t))) {
            if (!file_exists_in(fs, folder, format::key_file_name(c, t))) {
                result.warnings.push_back(format::key_file_name(c, t) + ": missing, so no record of " + type +
                                          " can be found by its key");
            } else {
                if (engine::db_is_open()) {
                    error = "a database is open in this process already";
                    return kExitCannot;
                }
                // For reading only, so that a read-only database is dumped too.
                const engine::EngineOnFiles engine_files(fs);
                if (engine::db_open_read_only(platform::directory_prefix(folder).c_str(), dictionary.c_str()) != RC_OK) {
                    error = "the engine cannot open the database in " + (folder.empty() ? "." : folder) +
                            " (another process holds it with a denying share mode)";
                    return kExitCannot;
                }
                const bool ok = find_by_key(c, choice, found, error);
                if (db_close() != RC_OK) engine::abandon_database();
                if (!ok) return kExitCannot;
            }
        }
    }
    dump_catalog(fs, folder, c, only, [&](std::uint32_t, const std::string& line) { out += line; }, result);
    if (!filter.key.empty() && result.records == 0 && result.warnings.empty()) {
        error = "no record of " + type + " has " + field_name_of(*choice.field.entry) + " " + choice.shown;
        return kExitNoMatch;
    }
    return kExitOk;
}

void dump_records(platform::FileSystem& fs, const std::string& folder, const Catalog& c, int t,
                  const std::vector<std::uint32_t>& addresses, std::map<std::uint32_t, std::string>& lines,
                  DumpResult& result, CodePage cp) {
    Selection only;
    only.cp = cp;
    only.type = t;
    only.addresses = &addresses;
    dump_catalog(fs, folder, c, only, [&](std::uint32_t a, const std::string& line) { lines[a] = line; }, result);
}


}  // namespace tools
