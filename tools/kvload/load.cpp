// Building the database in a work folder before moving it into place, and
// the steps of kvload around it.
#include "tools/kvload/load.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "engine/db_host.h"
#include "format/bytes.h"
#include "format/currency.h"
#include "format/dictionary.h"
#include "format/key_file.h"
#include "engine/check/check.h"
#include "engine/db.h"
#include "engine/flush.h"
#include "platform/stop_signals.h"
#include "change/recovery.h"
#include "tools/records/bulk_keys.h"
#include "tools/cli/options.h"
#include "engine/db_host.h"
#include "tools/records/key_choice.h"
#include "tools/kvload/write_back.h"
#include "change/move_journal.h"
#include "tools/kvload/replace.h"

namespace tools {

namespace {

using format::Catalog;
using format::FieldEntry;


// ---------------------------------------------------------------- building

// The first `n` bytes of a file (fewer when it is shorter); false when the
// file does not exist.
bool read_head(platform::FileSystem& fs, const std::string& path, std::size_t n, std::vector<std::uint8_t>& out) {
    const platform::Handle h = fs.open(path, platform::Access::read, platform::Share::none);
    if (!h) return false;
    out.assign(n, 0);
    const long got = fs.read_at(h, 0, out.data(), n);
    fs.close(h);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return true;
}

// What a sysop does with a database that holds records: add to them, or
// load it anew.
constexpr char kRefusalAdvice[] =
    "kvload loads into a database without records: kvload --append FILE adds the records to those there, "
    "and kvload --replace FILE loads the database anew in place of the old one";

bool database_is_empty(platform::FileSystem& fs, const std::string& folder, const Catalog& c, std::string& error) {
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        std::vector<std::uint8_t> h;
        const std::string dat = format::data_file_name(c, t);
        if (read_head(fs, platform::join_path(folder, dat), format::kFileHeaderSize, h) && h.size() >= 16 &&
            format::header_next_slot(h.data()) > 1) {
            error = "the database already holds records of " + record_type_name(c, t) + " (" + dat +
                    "); " + std::string(kRefusalAdvice);
            return false;
        }
        const std::string key = format::key_file_name(c, t);
        format::KeyHeader kh;
        if (read_head(fs, platform::join_path(folder, key), format::kFileHeaderSize, h) && format::decode_key_header(h, kh) &&
            format::has_key_entries(kh)) {
            error = "the database already holds key entries of " + record_type_name(c, t) + " (" + key +
                    "); " + std::string(kRefusalAdvice);
            return false;
        }
    }
    return true;
}

// The dictionary with every key flag and every set order flag cleared: the
// same record layouts and slots, but adding a record touches no key, and
// connecting a member appends it.
std::vector<std::uint8_t> plain_dictionary(const std::vector<std::uint8_t>& bytes) {
    Catalog plain;
    if (!format::decode_dictionary(bytes, plain)) return bytes;
    for (auto& l : plain.owner_of) l.flags = static_cast<std::uint16_t>(l.flags & ~format::kSetOrdered);
    for (auto& f : plain.fields) f.flags = static_cast<std::uint8_t>(f.flags & ~format::kFieldIsKey);
    std::vector<std::uint8_t> out = format::encode_dictionary(plain);
    // Whatever follows the field entries is kept as it is.
    if (bytes.size() > out.size()) out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(out.size()), bytes.end());
    return out;
}

bool write_bytes(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes,
                 std::string& error) {
    const platform::Handle h = fs.create_truncate(path);
    bool ok = h != 0 &&
              (bytes.empty() || fs.write_at(h, 0, bytes.data(), bytes.size()) == static_cast<long>(bytes.size()));
    if (h && !fs.close(h)) ok = false;
    if (!ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool set_current(const std::string& type, std::uint32_t address) {
    std::uint8_t block[DB_CURRENCY_SIZE] = {};
    format::set_current_record(block, address);
    return db_set_currency(type.c_str(), block) == RC_OK;
}

// Adds and connects every record under the plain dictionary, then writes the
// key files. `files` receives the names of the files made.
// With `spent` (the plan itself), what the build has used of the plan is
// freed as it goes: the owner positions once connected, a type's records
// once its key file is made.
bool build(platform::FileSystem& fs, const std::string& work, const Catalog& c, const std::vector<std::uint8_t>& dictionary_bytes,
           const LoadPlan& plan, LoadPlan* spent, std::vector<std::string>& files, std::string& error) {
    const std::vector<TypeInfo> info = type_infos(c);
    const int types = static_cast<int>(c.record_types.size());
    if (!write_bytes(fs, platform::join_path(work, "KVLOAD.DBD"), plain_dictionary(dictionary_bytes), error)) return false;
    // The engine's writes of slots, headers and set links reach the files
    // in large runs.
    WriteBackFileSystem blocks(fs);
    const engine::EngineOnFiles on_blocks(blocks);
    if (db_open(platform::directory_prefix(work).c_str(), "KVLOAD.DBD", DB_SHARE_DENY_NONE) != RC_OK) {
        error = "the engine cannot open the work folder " + work;
        return false;
    }
    bool ok = true;
    std::vector<std::vector<std::uint32_t>> address(static_cast<std::size_t>(types));
    for (int t = 0; t < types && ok; ++t) {
        const std::string& name = info[static_cast<std::size_t>(t)].name;
        for (const LoadRecord& rec : plan.by_type[static_cast<std::size_t>(t)]) {
            std::uint8_t block[DB_CURRENCY_SIZE];
            if (db_record_add(name.c_str(), rec.data.data()) != RC_OK ||
                db_get_currency(name.c_str(), block) != RC_OK) {
                error = "the engine failed to add the record of line " + std::to_string(rec.line);
                ok = false;
                break;
            }
            address[static_cast<std::size_t>(t)].push_back(format::current_record(block));
        }
    }
    // Connect the members of each set: in file order, or for an ordered set
    // in order of the order field with equal values in file order.
    for (int m = 0; m < types && ok; ++m) {
        const TypeInfo& mi = info[static_cast<std::size_t>(m)];
        const auto& members = plan.by_type[static_cast<std::size_t>(m)];
        for (std::size_t k = 0; k < mi.owner_types.size() && ok; ++k) {
            const int o = mi.owner_types[k];
            const int owner_ordinal = format::owner_ordinal_of(c, o, m);
            const format::OwnerOfLink* link =
                owner_ordinal < 0 ? nullptr
                                  : &c.owner_of[static_cast<std::size_t>(format::owner_of_link_at(c, o, owner_ordinal))];
            std::vector<std::size_t> order;
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].owner[k] >= 0) order.push_back(i);
            if (link && (link->flags & format::kSetOrdered)) {
                const FieldEntry& f = format::field_at(c, m, link->order_field);
                const int at = mi.offsets[link->order_field];
                std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                    return key_less(f, members[a].data.data() + at, members[b].data.data() + at);
                });
            }
            const std::string& owner_name = info[static_cast<std::size_t>(o)].name;
            for (std::size_t i : order) {
                const std::uint32_t owner =
                    address[static_cast<std::size_t>(o)][static_cast<std::size_t>(members[i].owner[k])];
                if (!set_current(owner_name, owner) || !set_current(mi.name, address[static_cast<std::size_t>(m)][i]) ||
                    db_set_connect(owner_name.c_str(), mi.name.c_str()) != RC_OK) {
                    error = "the engine failed to connect the record of line " + std::to_string(members[i].line) +
                            " to its owner";
                    ok = false;
                    break;
                }
            }
        }
        if (spent) spent->by_type[static_cast<std::size_t>(m)].release_owners();
    }
    if (db_close() != RC_OK) {
        engine::abandon_database();
        if (ok) error = "the engine failed to close the work database";
        ok = false;
    }
    if (!blocks.flush() && ok) {
        error = "cannot write the work database in " + work;
        ok = false;
    }
    if (!ok) return false;

    for (int t = 0; t < types; ++t) {
        const auto& recs = plan.by_type[static_cast<std::size_t>(t)];
        if (recs.empty()) continue;
        files.push_back(format::data_file_name(c, t));
        bool keyed = false;
        for (int i = 0; i < c.record_types[static_cast<std::size_t>(t)].field_count; ++i)
            if (format::field_at(c, t, i).flags & format::kFieldIsKey) keyed = true;
        if (!keyed) continue;
        std::vector<KeyedRecord> keyed_records;
        for (std::size_t i = 0; i < recs.size(); ++i)
            keyed_records.push_back({address[static_cast<std::size_t>(t)][i], recs[i].data.data()});
        std::vector<std::uint8_t> image;
        if (!build_key_file(c, t, keyed_records, image, error)) return false;
        const std::string name = format::key_file_name(c, t);
        if (!write_bytes(fs, platform::join_path(work, name), image, error)) return false;
        files.push_back(name);
    }
    return true;
}

// Opens the work database under the real dictionary and runs the checker.
bool verify(platform::FileSystem& fs, const std::string& work, const std::string& dictionary, const std::vector<std::uint8_t>& bytes,
            std::string& error) {
    if (!write_bytes(fs, platform::join_path(work, dictionary), bytes, error)) return false;
    if (db_open(platform::directory_prefix(work).c_str(), dictionary.c_str(), DB_SHARE_DENY_NONE) != RC_OK) {
        error = "the engine cannot open the loaded database";
        return false;
    }
    std::vector<engine::Problem> problems = engine::check_database();
    if (db_close() != RC_OK) engine::abandon_database();
    if (problems.empty()) return true;
    error = "the loaded database fails its check, a fault of kvload (" + std::to_string(problems.size()) +
            " problems; the first: " + engine::problem_line(problems.front()) + ")";
    return false;
}

}  // namespace

namespace {

bool load_plan_spending(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                        const Catalog& c, const std::vector<std::uint8_t>& dictionary_bytes, const LoadPlan& plan,
                        LoadPlan* spent, std::string& error, const change::StepHook& hook, bool replace) {
    if (engine::db_is_open()) {
        error = "a database is open in this process already";
        return false;
    }
    const engine::EngineOnFiles engine_files(fs);
    if (!change::pending_change(fs, folder, c).move.empty()) {
        error = "an interrupted move into the folder is not finished yet";
        return false;
    }
    if (!replace && !database_is_empty(fs, folder, c, error)) return false;
    const std::string work = platform::join_path(folder, change::kLoadWorkFolder);
    if (fs.find(work) != platform::Found::nothing) fs.remove_folder(work);
    if (!fs.make_folder(work)) {
        error = "cannot create the work folder " + work;
        return false;
    }
    std::vector<std::string> files;
    // A stop, or a node asking for a file of the database, between the
    // build and its check drops the load there (go_on), not only at the
    // move.
    const auto going_on = [&] {
        if (!hook.go_on || hook.go_on()) return true;
        error = "dropped before the move";
        return false;
    };
    bool ok = build(fs, work, c, dictionary_bytes, plan, spent, files, error) && going_on() &&
              verify(fs, work, dictionary, dictionary_bytes, error) && going_on();
    // The checker's copy of the dictionary stays behind in the work folder.
    bool made_backup = false;
    if (ok && replace) ok = prepare_replace(fs, folder, work, dictionary, c, dictionary_bytes, files, made_backup, error, hook);
    if (ok && change::move_into_place(fs, folder, change::kLoadWorkFolder, files, error, hook)) return true;
    // Not decided: the folder as it was, without this run's backup.
    if (made_backup && change::pending_change(fs, folder, c).move.empty())
        fs.remove_folder(platform::join_path(folder, kLoadBackup));
    if (!ok) fs.remove_folder(work);
    return false;
}

}  // namespace

bool load_plan(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary, const Catalog& c,
               const std::vector<std::uint8_t>& dictionary_bytes, const LoadPlan& plan, std::string& error,
               const change::StepHook& hook, bool replace) {
    return load_plan_spending(fs, folder, dictionary, c, dictionary_bytes, plan, nullptr, error, hook, replace);
}

bool load_plan(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary, const Catalog& c,
               const std::vector<std::uint8_t>& dictionary_bytes, LoadPlan&& plan, std::string& error,
               const change::StepHook& hook, bool replace) {
    return load_plan_spending(fs, folder, dictionary, c, dictionary_bytes, plan, &plan, error, hook, replace);
}

namespace {

// Reads and checks the input a piece of 1 MiB at a time, line by line, so
// that only the plan grows with it. False when the file cannot be opened or
// read to its end (the caller reads it whole then, for the same answer and
// message); else `read` says whether the input was good.
bool read_input_in_pieces(platform::FileSystem& fs, const std::string& input, const Catalog& c, LoadPlan& plan,
                          LoadError& bad, bool& read, CodePage cp) {
    const platform::Handle h = fs.open(input, platform::Access::read, platform::Share::none);
    if (!h) return false;
    fs.read_plainly(h);
    LoadInputReader reader(c, plan, cp);
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    std::vector<char> piece(kPiece);
    std::string carry;  // the start of a line that goes on in the next piece
    std::uint64_t at = 0;
    bool ok = true;
    read = true;
    for (;;) {
        const long got = fs.read_at(h, at, piece.data(), piece.size());
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        at += static_cast<std::uint64_t>(got);
        std::string_view rest(piece.data(), static_cast<std::size_t>(got));
        for (std::size_t end; read && (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
            if (carry.empty()) {
                read = reader.line(rest.substr(0, end), bad);
            } else {
                carry.append(rest.substr(0, end));
                read = reader.line(carry, bad);
                carry.clear();
            }
        }
        if (!read) break;
        carry.append(rest);
    }
    fs.close(h);
    if (!ok) {
        plan = LoadPlan{};
        return false;
    }
    if (read && !carry.empty()) read = reader.line(carry, bad);
    if (read) read = reader.finish(bad);
    return true;
}

int load_unstopped(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                   const std::string& input, std::string& out, std::vector<std::string>& diagnostics,
                   const change::StepHook& hook, const std::function<int()>& stopping, CodePage cp, bool replace,
                   const change::Exclusion& exclusion) {
    std::string error;
    // The hold for the whole run, and a change a stop cut off finished or
    // undone before anything else.
    change::DatabaseHold hold;
    hold.set_exclusion(exclusion);
    Catalog catalog;
    std::vector<std::string> notes;
    const bool begun = change::begin_change(fs, folder, dictionary, hold, catalog, notes, error);
    for (const auto& n : notes) diagnostics.push_back("kvload: " + n);
    if (!begun) {
        diagnostics.push_back("kvload: " + error);
        diagnostics.push_back("kvload: nothing loaded");
        return kExitCannot;
    }
    const std::string dictionary_path = platform::join_path(folder, dictionary);
    const std::string problem = format::validate_catalog(catalog);
    if (!problem.empty()) {
        diagnostics.push_back("kvload: " + dictionary_path + ": " + problem);
        return kExitCannot;
    }
    LoadPlan plan;
    LoadError bad;
    bool read = false;
    if (!read_input_in_pieces(fs, input, catalog, plan, bad, read, cp)) {
        // What the whole file's reading says: it cannot be opened or read.
        std::string text;
        if (!platform::read_text_file(fs, input, text, error)) {
            diagnostics.push_back("kvload: " + error);
            return kExitCannot;
        }
        read = read_load_input(catalog, text, plan, bad, cp);
    }
    if (!read) {
        diagnostics.push_back(input + ":" + std::to_string(bad.line) +
                              (bad.column > 0 ? ":" + std::to_string(bad.column) : std::string()) + ": " +
                              bad.message);
        diagnostics.push_back("kvload: nothing loaded");
        return kExitProblems;
    }
    // A stop before the journal is in place drops the load; after it, the
    // move is finished first.
    // A node that asks to open a file of the database before then drops it
    // too.
    bool dropped = stopping() != 0;
    bool opened = false;
    change::StepHook steps = hook;
    steps.go_on = [&] {
        if ((dropped = stopping() != 0)) return false;
        return !(opened = !hold.broken().empty());
    };
    steps.keep_out = [&](std::string& why) { return hold.keep_out_again(why); };
    std::string summary = "kvload: " + std::to_string(plan.records) + (plan.records == 1 ? " record loaded" : " records loaded");
    const char* sep = " (";
    for (std::size_t t = 0; t < plan.by_type.size(); ++t) {
        if (plan.by_type[t].empty()) continue;
        summary += sep + format::name_of(catalog.record_types[t].name) + " " + std::to_string(plan.by_type[t].size());
        sep = ", ";
    }
    summary += plan.records ? ")\n" : "\n";
    // The plan is freed as the build uses it.
    const bool loaded =
        !dropped && load_plan(fs, folder, dictionary, catalog, hold.bytes(), std::move(plan), error, steps, replace);
    if (opened) {
        change::drop_move(fs, folder, change::kLoadWorkFolder);
        diagnostics.push_back("kvload: " + hold.broken_message());
        diagnostics.push_back("kvload: nothing loaded");
        return kExitCannot;
    }
    if (dropped) {
        change::drop_move(fs, folder, change::kLoadWorkFolder);
        diagnostics.push_back("kvload: stopped before the load was moved in; nothing loaded");
        return kExitCannot;
    }
    if (!loaded) {
        diagnostics.push_back("kvload: " + error);
        diagnostics.push_back("kvload: nothing loaded");
        return kExitCannot;
    }
    out = summary;
    if (replace)
        diagnostics.push_back("kvload: the database as it was is in " + platform::join_path(folder, kLoadBackup));
    return kExitOk;
}

}  // namespace

int load_file(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
              const std::string& input, std::string& out, std::vector<std::string>& diagnostics,
              const change::StepHook& hook, const std::function<int()>& stop, CodePage cp, bool replace,
              const change::Exclusion& exclusion) {
    const std::function<int()> stopping = stop ? stop : [] { return platform::stop_request(); };
    const int code = load_unstopped(fs, folder, dictionary, input, out, diagnostics, hook, stopping, cp, replace, exclusion);
    // Where several apply, a stop wins, then a file that cannot be opened,
    // read or written, then bad input.
    if (const int signal = stopping()) return change::stopped_exit_code(signal);
    return code;
}

}  // namespace tools
