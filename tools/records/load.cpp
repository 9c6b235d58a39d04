// Reading and checking the JSON Lines input, and building the database in a
// work folder before moving it into place.
#include "tools/records/load.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "engine/db_host.h"
#include "format/bytes.h"
#include "format/currency.h"
#include "format/dictionary.h"
#include "format/key_file.h"
#include "engine/check.h"
#include "engine/db.h"
#include "engine/flush.h"
#include "platform/stop_signals.h"
#include "change/recovery.h"
#include "tools/records/bulk_keys.h"
#include "tools/cli/options.h"
#include "change/engine_files.h"
#include "tools/records/field_types.h"
#include "tools/records/key_choice.h"
#include "tools/records/field_values.h"
#include "tools/records/json.h"
#include "change/move_journal.h"

namespace tools {

namespace {

using format::Catalog;
using format::FieldEntry;
using json::Value;

// What reading needs to know of each record type.
struct TypeInfo {
    // The names, offsets and ordinals are worked out once for the whole input, because read_line
    // looks them up for each record and resolve and build need them again.
    std::string name;
    std::vector<int> offsets;         // of each field in the data
    std::map<std::string, int> field;  // name -> ordinal
    int first_key = -1;                // ordinal of the first key field
    std::vector<int> owner_types;      // by member-of ordinal
};

std::vector<TypeInfo> type_infos(const Catalog& c) {
    std::vector<TypeInfo> out(c.record_types.size());
    for (std::size_t t = 0; t < out.size(); ++t) {
        const auto& r = c.record_types[t];
        TypeInfo& ti = out[t];
        ti.name = record_type_name(c, static_cast<int>(t));
        int offset = 0;
        for (int i = 0; i < r.field_count; ++i) {
            const FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
            ti.offsets.push_back(offset);
            // emplace keeps the first ordinal if a name occurs twice, the same choice find_field
            // makes.
            ti.field.emplace(field_name_of(f), i);
            // Only the first key field is remembered: it is the one by which an owner reference
            // names its owner.
            if (ti.first_key < 0 && (f.flags & format::kFieldIsKey)) ti.first_key = i;
            offset += f.length;
        }
        // The position in this chain is the member-of ordinal. LoadRecord::owner, Ref::ordinal and
        // the connecting loop in build all use the same numbering.
        for (int link : format::member_of_chain(c, static_cast<int>(t)))
            ti.owner_types.push_back(c.member_of[static_cast<std::size_t>(link)].owner_type);
    }
    return out;
}

// An owner reference as read, resolved after the whole input is read.
struct Ref {
    // A reference holds the record's type and position rather than a pointer, since the plan's
    // vectors move their records as they grow.
    int type = 0;         // the member's type
    std::size_t pos = 0;  // the member's position in its type
    int ordinal = 0;      // member-of ordinal
    int owner_type = 0;
    bool has_key = false;
    std::vector<std::uint8_t> key;
    long nth = 0;  // 0: not given
    int line = 0, column = 0;
};

// Returns false so that a check can report and leave in one statement. Column 0 means that no
// single place is to blame, and the printed message then leaves the column out.
bool fail(LoadError& e, int line, int column, std::string message) {
    e = {line, column, std::move(message)};
    return false;
}

// The caller sets owner_type and line first. Three forms are taken: a plain value is the owner's
// key; an object may give "key", "nth" or both. With both, nth counts among the records with that
// key; alone, it counts all records of the owner type.
bool read_ref(const Catalog& c, const std::vector<TypeInfo>& info, const Value& v, Ref& ref, CodePage cp,
              LoadError& e) {
    const TypeInfo& owner = info[static_cast<std::size_t>(ref.owner_type)];
    const Value* key = &v;
    const Value* nth = nullptr;
    if (v.kind == Value::Kind::object) {
        key = nullptr;
        for (const auto& [name, member] : v.members) {
            if (name == "key") key = &member;
            else if (name == "nth") nth = &member;
            else
                return fail(e, ref.line, member.column,
                            "unknown member \"" + name + "\" in an owner reference; it has \"key\" and \"nth\"");
        }
        if (!key && !nth) return fail(e, ref.line, v.column, "an owner reference needs \"key\" or \"nth\"");
    }
    if (nth) {
        // The JSON grammar already rules out leading zeros, so excluding "0", signs, fractions and
        // exponents leaves whole numbers from 1. At most 9 digits keeps stol in range: the largest
        // is 999999999. Zero must stay excluded because Ref::nth uses it for "not given".
        if (nth->kind != Value::Kind::number || nth->text.find_first_of(".eE-") != std::string::npos ||
            nth->text == "0" || nth->text.size() > 9)
            return fail(e, ref.line, nth->column, "\"nth\" is a whole number from 1");
        ref.nth = std::stol(nth->text);
    }
    if (key) {
        if (owner.first_key < 0)
            return fail(e, ref.line, key->column,
                        owner.name + " has no key field to find the owner by; give {\"nth\":N} instead");
        const FieldEntry& f = format::field_at(c, ref.owner_type, owner.first_key);
        ref.has_key = true;
        // The key is stored in the owner field's own layout, so resolve can compare it with record
        // data directly.
        ref.key.assign(f.length, 0);
        std::string why;
        int at = 0;
        // The decoder's own column points into the value when it has one; otherwise the start of
        // the value is named.
        if (!decode_value(f, *key, ref.key.data(), why, cp, &at))
            return fail(e, ref.line, at ? at : key->column, "owner " + owner.name + " by " + field_name_of(f) + ": " + why);
    }
    return true;
}

// Checks one line completely before adding its record to the plan. Owner references are only noted
// in `refs`, as the owner may stand further down the file. After a failure the plan still holds
// the earlier lines and must not be loaded.
bool read_line(const Catalog& c, const std::vector<TypeInfo>& info, std::string_view text, int line, LoadPlan& plan,
               std::vector<Ref>& refs, CodePage cp, LoadError& e) {
    Value v;
    int column = 0;
    std::string why;
    if (!json::parse(text, v, column, why)) return fail(e, line, column, why);
    if (v.kind != Value::Kind::object)
        return fail(e, line, v.column, std::string("a line holds one record, a JSON object; found ") +
                                           json::kind_name(v.kind));
    const Value* type = nullptr;
    const Value* fields = nullptr;
    const Value* owners = nullptr;
    // The parser refuses repeated member names, so each of these pointers is set at most once.
    // They lead into `v`, which stays unchanged until the function ends.
    for (const auto& [name, member] : v.members) {
        if (name == "type") type = &member;
        else if (name == "fields") fields = &member;
        else if (name == "owners") owners = &member;
        else
            return fail(e, line, member.column,
                        "unknown member \"" + name + "\"; a record has \"type\", \"fields\" and \"owners\"");
    }
    if (!type) return fail(e, line, 0, "the record has no \"type\"");
    if (type->kind != Value::Kind::string) return fail(e, line, type->column, "\"type\" is a string");
    // The first record type of the name, as the engine's lookup finds it: a
    // damaged dictionary may name two, and the record must get the data
    // length of the one the engine will add it to.
    int t = -1;
    for (std::size_t i = 0; i < info.size() && t < 0; ++i)
        if (info[i].name == type->text) t = static_cast<int>(i);
    if (t < 0) return fail(e, line, type->column, "the dictionary has no record type \"" + type->text + "\"");
    const TypeInfo& ti = info[static_cast<std::size_t>(t)];
    const auto& r = c.record_types[static_cast<std::size_t>(t)];

    if (!fields) return fail(e, line, 0, "the record has no \"fields\"");
    if (fields->kind != Value::Kind::object) return fail(e, line, fields->column, "\"fields\" is an object");
    LoadRecord rec;
    rec.line = line;
    rec.data.assign(r.data_length, 0);
    // Every field must be given: a field left out would otherwise be stored silently as zero
    // bytes. The flags are kept by ordinal, so members may come in any order.
    std::vector<bool> seen(static_cast<std::size_t>(r.field_count), false);
    for (const auto& [name, value] : fields->members) {
        auto f = ti.field.find(name);
        if (f == ti.field.end()) return fail(e, line, value.column, ti.name + " has no field \"" + name + "\"");
        seen[static_cast<std::size_t>(f->second)] = true;
        const FieldEntry& fe = format::field_at(c, t, f->second);
        int at = 0;
        // Each value is decoded straight to its offset in the record image, which already has the
        // full data length.
        if (!decode_value(fe, value, rec.data.data() + ti.offsets[static_cast<std::size_t>(f->second)], why, cp, &at))
            return fail(e, line, at ? at : value.column,
                        "field " + name + " (" + type_text(fe.type, fe.length) + "): " + why);
    }
    for (int i = 0; i < r.field_count; ++i)
        if (!seen[static_cast<std::size_t>(i)])
            return fail(e, line, fields->column,
                        "field \"" + field_name_of(format::field_at(c, t, i)) + "\" of " + ti.name + " is missing");

    // -1 means not connected in that set. It stays for every set the line does not mention, and
    // build passes over those.
    rec.owner.assign(static_cast<std::size_t>(r.member_of_count), -1);
    if (owners) {
        if (owners->kind != Value::Kind::object) return fail(e, line, owners->column, "\"owners\" is an object");
        for (const auto& [name, value] : owners->members) {
            int ordinal = -1;
            // If the same owner type occurs under several member-of ordinals, the first one is
            // taken.
            for (std::size_t k = 0; k < ti.owner_types.size(); ++k)
                if (info[static_cast<std::size_t>(ti.owner_types[k])].name == name) {
                    ordinal = static_cast<int>(k);
                    break;
                }
            if (ordinal < 0)
                return fail(e, line, value.column, ti.name + " is not a member of a set owned by \"" + name + "\"");
            Ref ref;
            ref.type = t;
            // The record is appended only after its references are read, so the present size is
            // the position it will get. Adding the record earlier would make this off by one.
            ref.pos = plan.by_type[static_cast<std::size_t>(t)].size();
            ref.ordinal = ordinal;
            ref.owner_type = ti.owner_types[static_cast<std::size_t>(ordinal)];
            ref.line = line;
            ref.column = value.column;
            if (!read_ref(c, info, value, ref, cp, e)) return false;
            refs.push_back(std::move(ref));
        }
    }
    plan.by_type[static_cast<std::size_t>(t)].push_back(std::move(rec));
    ++plan.records;
    return true;
}

// Owner positions count the records already in the database (`existing`,
// by type, in slot order) first and then the records of the file.
bool resolve(const Catalog& c, const std::vector<TypeInfo>& info, const std::vector<Ref>& refs,
             const ExistingData& existing, LoadPlan& plan, CodePage cp, LoadError& e) {
    // Null when the caller gave no data for the type; `existing` may be empty or shorter than the
    // list of types, as it is for a plain load.
    auto existing_of = [&](int t) -> const std::vector<std::vector<std::uint8_t>>* {
        return static_cast<std::size_t>(t) < existing.size() ? &existing[static_cast<std::size_t>(t)] : nullptr;
    };
    // For each owner type, the positions of its records with a first key
    // value some reference names (only those: an append names a few of many).
    std::map<int, std::unordered_map<std::string, std::vector<long>>> groups;
    // The first pass makes an empty group for each key value that is referred to; the second fills
    // the groups with positions. Records whose key nobody names cost one lookup and no storage.
    for (const Ref& ref : refs) {
        if (!ref.has_key || info[static_cast<std::size_t>(ref.owner_type)].first_key < 0) continue;
        const FieldEntry& f = format::field_at(c, ref.owner_type, info[static_cast<std::size_t>(ref.owner_type)].first_key);
        groups[ref.owner_type].try_emplace(match_key(f, ref.key.data()));
    }
    for (auto& [type, g] : groups) {
        const int k = info[static_cast<std::size_t>(type)].first_key;
        const FieldEntry& f = format::field_at(c, type, k);
        const int at = info[static_cast<std::size_t>(type)].offsets[static_cast<std::size_t>(k)];
        long before = 0;
        auto& group = g;  // a lambda may not capture a structured binding
        auto note = [&](const std::uint8_t* data, long pos) {
            if (auto it = group.find(match_key(f, data + at)); it != group.end()) it->second.push_back(pos);
        };
        // Existing records are noted first and `before` ends as their count, so file records
        // continue the numbering. With 3 records in the database, the file's first record is
        // position 3. Positions in each group therefore rise, which is the order "nth" counts in.
        if (const auto* old = existing_of(type)) {
            for (const auto& data : *old) note(data.data(), before++);
        }
        const auto& owners = plan.by_type[static_cast<std::size_t>(type)];
        for (std::size_t i = 0; i < owners.size(); ++i) note(owners[i].data.data(), before + static_cast<long>(i));
    }
    for (const Ref& ref : refs) {
        const TypeInfo& owner = info[static_cast<std::size_t>(ref.owner_type)];
        const auto* old = existing_of(ref.owner_type);
        const long old_count = old ? static_cast<long>(old->size()) : 0;
        const long count = old_count + static_cast<long>(plan.by_type[static_cast<std::size_t>(ref.owner_type)].size());
        long found = -1;
        // Without a key, read_ref has made sure that nth is at least 1. With 3 existing records
        // and 2 in the file, nth 4 becomes position 3, the first record of the file, and nth 6 is
        // refused.
        if (!ref.has_key) {
            if (ref.nth > count)
                return fail(e, ref.line, ref.column,
                            "there is no record " + std::to_string(ref.nth) + " of " + owner.name +
                                (old_count ? " (the database and the file have " : " (the file has ") +
                                std::to_string(count) + ")");
            found = ref.nth - 1;
        } else {
            const FieldEntry& f = format::field_at(c, ref.owner_type, owner.first_key);
            std::string shown;
            append_value(shown, f, ref.key.data(), cp);
            auto& g = groups[ref.owner_type];
            auto it = g.find(match_key(f, ref.key.data()));
            const long matches = it == g.end() ? 0 : static_cast<long>(it->second.size());
            if (matches == 0)
                return fail(e, ref.line, ref.column,
                            "no record of " + owner.name + " has " + field_name_of(f) + " " + shown);
            // A key shared by several owners is refused rather than settled by guessing. The
            // message shows the exact form that would name one of them.
            if (ref.nth == 0 && matches > 1)
                return fail(e, ref.line, ref.column,
                            std::to_string(matches) + " records of " + owner.name + " have " + field_name_of(f) + " " +
                                shown + "; say which with {\"key\":" + shown + ",\"nth\":N}");
            if (ref.nth > matches)
                return fail(e, ref.line, ref.column,
                            "only " + std::to_string(matches) + (matches == 1 ? " record of " : " records of ") +
                                owner.name + (matches == 1 ? " has " : " have ") +
                                field_name_of(f) + " " + shown);
            // For matches at positions 2, 5 and 7, nth 2 picks 5. Without nth there is exactly one
            // match at this point, so the first is the right one.
            found = it->second[static_cast<std::size_t>(ref.nth == 0 ? 0 : ref.nth - 1)];
        }
        plan.by_type[static_cast<std::size_t>(ref.type)][ref.pos].owner[static_cast<std::size_t>(ref.ordinal)] = found;
    }
    return true;
}

// ---------------------------------------------------------------- building

// The first `n` bytes of a file (fewer when it is shorter); false when the
// file does not exist.
bool read_head(platform::FileSystem& fs, const std::string& path, std::size_t n, std::vector<std::uint8_t>& out) {
    const platform::Handle h = fs.open(path, platform::Access::read, platform::Share::none);
    if (!h) return false;
    // The buffer is sized for the full request and then cut to what was read. A failed read leaves
    // it empty, so callers must check the size before decoding.
    out.assign(n, 0);
    const long got = fs.read_at(h, 0, out.data(), n);
    fs.close(h);
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return true;
}

// Looks at both files of each type, since key entries may remain where the data file shows no
// records. Files that are absent, or that have headers but no contents, do not stand in the way.
bool database_is_empty(platform::FileSystem& fs, const std::string& folder, const Catalog& c, std::string& error) {
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        std::vector<std::uint8_t> h;
        const std::string dat = format::data_file_name(c, t);
        // The size test must come before header_next_slot, which is given only a pointer. A next
        // slot of 1 means no slot has been used yet.
        if (read_head(fs, join_path(folder, dat), format::kFileHeaderSize, h) && h.size() >= 16 &&
            format::header_next_slot(h.data()) > 1) {
            error = "the database already holds records of " + record_type_name(c, t) + " (" + dat +
                    "); kvload loads into a database without records";
            return false;
        }
        const std::string key = format::key_file_name(c, t);
        format::KeyHeader kh;
        if (read_head(fs, join_path(folder, key), format::kFileHeaderSize, h) && format::decode_key_header(h, kh) &&
            format::has_key_entries(kh)) {
            error = "the database already holds key entries of " + record_type_name(c, t) + " (" + key +
                    "); kvload loads into a database without records";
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
    // Bytes that do not decode are passed through unchanged, which leaves the refusal to the
    // engine when it opens them.
    if (!format::decode_dictionary(bytes, plain)) return bytes;
    // build does the work of both flags itself: it sorts the members before connecting them and
    // makes each key file in one go. The casts are needed because & widens these small integers to
    // int.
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
    // Empty content still creates the file but skips the write. A failed close counts as a failed
    // write, since that may be the first moment the system reports one.
    bool ok = h != 0 &&
              (bytes.empty() || fs.write_at(h, 0, bytes.data(), bytes.size()) == static_cast<long>(bytes.size()));
    if (h && !fs.close(h)) ok = false;
    if (!ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Replaces the type's currency with just this address. db_set_connect is told only the two type
// names, so the current records decide what gets connected.
bool set_current(const std::string& type, std::uint32_t address) {
    std::uint8_t block[DB_CURRENCY_SIZE] = {};
    format::set_current_record(block, address);
    return db_set_currency(type.c_str(), block) == RC_OK;
}

// Adds and connects every record under the plain dictionary, then writes the
// key files. `files` receives the names of the files made.
bool build(platform::FileSystem& fs, const std::string& work, const Catalog& c, const std::vector<std::uint8_t>& dictionary_bytes,
           const LoadPlan& plan, std::vector<std::string>& files, std::string& error) {
    const std::vector<TypeInfo> info = type_infos(c);
    const int types = static_cast<int>(c.record_types.size());
    // The plain dictionary gets a name of its own, so verify can later put the real one beside it
    // in the same folder.
    if (!write_bytes(fs, join_path(work, "KVLOAD.DBD"), plain_dictionary(dictionary_bytes), error)) return false;
    if (db_open(directory_prefix(work).c_str(), "KVLOAD.DBD", DB_SHARE_DENY_NONE) != RC_OK) {
        error = "the engine cannot open the work folder " + work;
        return false;
    }
    bool ok = true;
    // address[t][i] is the slot the engine gave to plan.by_type[t][i]. The two lists run in
    // parallel, and both connecting and key building depend on that.
    std::vector<std::vector<std::uint32_t>> address(static_cast<std::size_t>(types));
    // All records of all types are added before any is connected, because a member's owner may
    // belong to a type with a higher number.
    for (int t = 0; t < types && ok; ++t) {
        const std::string& name = info[static_cast<std::size_t>(t)].name;
        for (const LoadRecord& rec : plan.by_type[static_cast<std::size_t>(t)]) {
            std::uint8_t block[DB_CURRENCY_SIZE];
            // Adding a record makes it the current one, so the currency read straight afterwards
            // gives the address of its new slot.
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
            // Holds positions in `members` rather than records, so sorting leaves the plan and its
            // match with `address` untouched. Members without an owner in this set are left out.
            std::vector<std::size_t> order;
            for (std::size_t i = 0; i < members.size(); ++i)
                if (members[i].owner[k] >= 0) order.push_back(i);
            if (link && (link->flags & format::kSetOrdered)) {
                const FieldEntry& f = format::field_at(c, m, link->order_field);
                const int at = mi.offsets[link->order_field];
                // The plain dictionary only appends, so the order of connecting becomes the order
                // of the set. Order values 30, 10, 10 for records 0, 1, 2 give 1, 2, 0; stability
                // keeps the equal pair in file order. One sort serves all owners, since each
                // owner's members remain in order within the whole list.
                std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                    return key_less(f, members[a].data.data() + at, members[b].data.data() + at);
                });
            }
            const std::string& owner_name = info[static_cast<std::size_t>(o)].name;
            for (std::size_t i : order) {
                const std::uint32_t owner =
                    address[static_cast<std::size_t>(o)][static_cast<std::size_t>(members[i].owner[k])];
                // Both sides must be made current again for every member, as the engine keeps one
                // current record per type and connects those two.
                if (!set_current(owner_name, owner) || !set_current(mi.name, address[static_cast<std::size_t>(m)][i]) ||
                    db_set_connect(owner_name.c_str(), mi.name.c_str()) != RC_OK) {
                    error = "the engine failed to connect the record of line " + std::to_string(members[i].line) +
                            " to its owner";
                    ok = false;
                    break;
                }
            }
        }
    }
    if (db_close() != RC_OK) {
        engine::abandon_database();
        // A message from an earlier step is kept, because it names the first cause; the failed
        // close speaks only if nothing went wrong before.
        if (ok) error = "the engine failed to close the work database";
        ok = false;
    }
    if (!ok) return false;

    // The key files are made after the work database is closed, from the plan's data and the
    // recorded addresses. Only files listed in `files` are moved later, so the plain dictionary
    // and the files of types without records stay behind.
    for (int t = 0; t < types; ++t) {
        const auto& recs = plan.by_type[static_cast<std::size_t>(t)];
        if (recs.empty()) continue;
        files.push_back(format::data_file_name(c, t));
        bool keyed = false;
        for (int i = 0; i < c.record_types[static_cast<std::size_t>(t)].field_count; ++i)
            if (format::field_at(c, t, i).flags & format::kFieldIsKey) keyed = true;
        if (!keyed) continue;
        std::vector<KeyedRecord> keyed_records;
        // These entries point into the plan's record data, so the plan must not change until the
        // key image has been built.
        for (std::size_t i = 0; i < recs.size(); ++i)
            keyed_records.push_back({address[static_cast<std::size_t>(t)][i], recs[i].data.data()});
        std::vector<std::uint8_t> image;
        if (!build_key_file(c, t, keyed_records, image, error)) return false;
        const std::string name = format::key_file_name(c, t);
        if (!write_bytes(fs, join_path(work, name), image, error)) return false;
        files.push_back(name);
    }
    return true;
}

// Opens the work database under the real dictionary and runs the checker.
bool verify(platform::FileSystem& fs, const std::string& work, const std::string& dictionary, const std::vector<std::uint8_t>& bytes,
            std::string& error) {
    // The build ran without keys and ordered sets. Opening the same files under the real
    // dictionary lets the checker test the finished key files and set orders before anything
    // reaches the target folder.
    if (!write_bytes(fs, join_path(work, dictionary), bytes, error)) return false;
    if (db_open(directory_prefix(work).c_str(), dictionary.c_str(), DB_SHARE_DENY_NONE) != RC_OK) {
        error = "the engine cannot open the loaded database";
        return false;
    }
    std::vector<engine::Problem> problems = engine::check_database();
    // The database must not stay open in this process whatever the check found, so this comes
    // before the result is looked at.
    if (db_close() != RC_OK) engine::abandon_database();
    if (problems.empty()) return true;
    error = "the loaded database fails its check, a fault of kvload (" + std::to_string(problems.size()) +
            " problems; the first: " + engine::problem_line(problems.front()) + ")";
    return false;
}

}  // namespace

bool read_load_input(const Catalog& c, std::string_view text, LoadPlan& plan, LoadError& error, CodePage cp) {
    // With no existing data, owner positions count only the records of the file, as build needs.
    return read_append_input(c, text, ExistingData{}, plan, error, cp);
}

bool read_append_input(const Catalog& c, std::string_view text, const ExistingData& existing, LoadPlan& plan,
                       LoadError& error, CodePage cp) {
    const std::vector<TypeInfo> info = type_infos(c);
    // Any earlier contents of the plan are dropped, so the same object can be used for another
    // input.
    plan = LoadPlan{};
    plan.by_type.assign(c.record_types.size(), {});
    std::vector<Ref> refs;
    int line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line needs no newline. `start` then moves past the end of the text, which ends
        // the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view l = text.substr(start, end - start);
        start = end + 1;
        ++line;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (l.find_first_not_of(" \t") == std::string_view::npos) continue;
        if (!read_line(c, info, l, line, plan, refs, cp, error)) return false;
    }
    // Resolving waits for the last line, so a member may stand before its owner in the file.
    return resolve(c, info, refs, existing, plan, cp, error);
}

bool load_plan(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary, const Catalog& c,
               const std::vector<std::uint8_t>& dictionary_bytes, const LoadPlan& plan, std::string& error,
               const MoveStepHook& hook) {
    // The engine works on one open database per process, and build and verify each open their own.
    if (engine::db_is_open()) {
        error = "a database is open in this process already";
        return false;
    }
    const EngineOnFiles engine_files(fs);
    // Asked before the emptiness check: while a move is unfinished, the folder may hold only some
    // of its new files, and their headers would not give a true picture.
    if (move_pending(fs, folder)) {
        error = "an interrupted move into the folder is not finished yet";
        return false;
    }
    if (!database_is_empty(fs, folder, c, error)) return false;
    const std::string work = join_path(folder, kWorkFolder);
    // A work folder left by an interrupted run is removed first, so none of its old files can be
    // mixed with the new ones.
    if (fs.find(work) != platform::Found::nothing) fs.remove_folder(work);
    if (!fs.make_folder(work)) {
        error = "cannot create the work folder " + work;
        return false;
    }
    std::vector<std::string> files;
    // verify runs only on a complete build. Up to this point only the work folder has been
    // written, so a failure in either step is undone by removing that folder.
    bool ok = build(fs, work, c, dictionary_bytes, plan, files, error) &&
              verify(fs, work, dictionary, dictionary_bytes, error);
    // The checker's copy of the dictionary stays behind in the work folder.
    if (ok) return move_into_place(fs, folder, kWorkFolder, files, error, hook);
    fs.remove_folder(work);
    return false;
}

namespace {

// Thrown from the move's step hook when a stop came before the move was
// decided.
struct Stopped {};


int load_unstopped(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                   const std::string& input, std::string& out, std::vector<std::string>& diagnostics,
                   const MoveStepHook& hook, const std::function<int()>& stopping, CodePage cp) {
    std::string error;
    // The hold for the whole run, and a change a stop cut off finished or
    // undone before anything else.
    DatabaseHold hold;
    Catalog catalog;
    std::vector<std::string> notes;
    const bool begun = begin_change(fs, folder, dictionary, hold, catalog, notes, error);
    // Notes are passed on even when the change could not begin, since they may report an earlier
    // change that was finished or undone.
    for (const auto& n : notes) diagnostics.push_back("kvload: " + n);
    if (!begun) {
        diagnostics.push_back("kvload: " + error);
        diagnostics.push_back("kvload: nothing loaded");
        return kExitCannot;
    }
    const std::string dictionary_path = join_path(folder, dictionary);
    const std::string problem = format::validate_catalog(catalog);
    if (!problem.empty()) {
        diagnostics.push_back("kvload: " + dictionary_path + ": " + problem);
        return kExitCannot;
    }
    std::string text;
    if (!read_text_file(fs, input, text, error)) {
        diagnostics.push_back("kvload: " + error);
        return kExitCannot;
    }
    LoadPlan plan;
    LoadError bad;
    if (!read_load_input(catalog, text, plan, bad, cp)) {
        // Builds file:line:column: message, as in "in.jsonl:12:8: ...", and leaves out the column
        // when it is 0. Bad input gets an exit code of its own, apart from files that cannot be
        // used.
        diagnostics.push_back(input + ":" + std::to_string(bad.line) +
                              (bad.column > 0 ? ":" + std::to_string(bad.column) : std::string()) + ": " +
                              bad.message);
        diagnostics.push_back("kvload: nothing loaded");
        return kExitProblems;
    }
    // A stop before the journal is in place drops the load; after it, the
    // move is finished first.
    bool decided = false;
    const auto step = [&](const std::string& what) {
        // The stop is tested before the flag is set, so a stop seen at the "rename journal" step
        // itself still drops the load. After that step the flag skips the test and the move runs
        // to its end. The caller's hook comes last and does not see a step that was stopped.
        if (!decided && stopping()) throw Stopped{};
        if (what == "rename journal") decided = true;
        if (hook) hook(what);
    };
    bool loaded = false;
    try {
        // load_plan calls the step hook only from the move. A stop that is already pending is
        // caught here, before the database is built; one that arrives during the build takes
        // effect at the first step of the move.
        if (stopping()) throw Stopped{};
        loaded = load_plan(fs, folder, dictionary, catalog, hold.bytes(), plan, error, step);
    } catch (const Stopped&) {
        // The throw skipped load_plan's own cleanup, so the journal draft and the work folder are
        // removed here.
        fs.remove(join_path(folder, kMoveJournalDraft));
        fs.remove_folder(join_path(folder, kWorkFolder));
        diagnostics.push_back("kvload: stopped before the load was moved in; nothing loaded");
        return kExitCannot;
    }
    if (!loaded) {
        diagnostics.push_back("kvload: " + error);
        diagnostics.push_back("kvload: nothing loaded");
        return kExitCannot;
    }
    out = "kvload: " + std::to_string(plan.records) + (plan.records == 1 ? " record loaded" : " records loaded");
    // The separator starts as the opening bracket and becomes a comma after the first type, giving
    // for example "kvload: 3 records loaded (ARTIST 1, ALBUM 2)". With no records no bracket is
    // opened, so the closing one is left out as well.
    const char* sep = " (";
    for (std::size_t t = 0; t < plan.by_type.size(); ++t) {
        if (plan.by_type[t].empty()) continue;
        out += sep + format::name_of(catalog.record_types[t].name) + " " + std::to_string(plan.by_type[t].size());
        sep = ", ";
    }
    out += plan.records ? ")\n" : "\n";
    return kExitOk;
}

}  // namespace

int load_file(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
              const std::string& input, std::string& out, std::vector<std::string>& diagnostics,
              const MoveStepHook& hook, const std::function<int()>& stop, CodePage cp) {
    // A caller may supply its own stop test; otherwise the process's stop signals are asked. The
    // result is 0 for no stop, or the signal number.
    const std::function<int()> stopping = stop ? stop : [] { return platform::stop_request(); };
    // The stop test is asked again after the run. A stop that came too late to drop the load
    // therefore still sets the exit code, while `out` reports the records that were loaded.
    const int code = load_unstopped(fs, folder, dictionary, input, out, diagnostics, hook, stopping, cp);
    // Where several apply, a stop wins, then a file that cannot be opened,
    // read or written, then bad input.
    if (const int signal = stopping()) return stopped_exit_code(signal);
    return code;
}

}  // namespace tools
