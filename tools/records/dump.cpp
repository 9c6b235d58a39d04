// Reading each data file with its free-slot chain, and writing the live
// records with their owner references as JSON lines: all of them, those of
// one record type, or those a key value finds.
#include "tools/records/dump.h"

#include <cstring>
#include <functional>
#include <map>

#include "engine/db_host.h"
#include "format/catalog.h"
#include "format/data_file.h"
#include "engine/db.h"
#include "engine/flush.h"
#include "platform/file_system.h"
#include "tools/base/bulk_keys.h"
#include "tools/base/common.h"
#include "tools/base/engine_files.h"
#include "tools/records/edit_select.h"
#include "tools/records/field_values.h"
#include "tools/records/json.h"

namespace tools {

namespace {

using format::Catalog;
using format::FieldEntry;
using format::field_offsets;

// One record type's live slots as read from its data file.
struct LiveSlots {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::size_t slot_length = 0;
    std::vector<std::uint32_t> live;       // live addresses in slot order
    std::map<std::uint32_t, long> position;  // address -> position in `live`, from 1

    const std::uint8_t* slot(std::uint32_t a) const { return bytes.data() + format::slot_position(a, std::uint32_t(slot_length)); }
};

void read_live_slots(platform::FileSystem& fs, const Catalog& c, int t, const std::string& folder, LiveSlots& d,
                     std::vector<std::string>& warn) {
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    d.name = format::data_file_name(c, t);
    std::string error;
    if (!read_file(fs, join_path(folder, d.name), d.bytes, error)) {
        // A file that is not there is the missing_data_files() question;
        // one that is there but cannot be read hides its records.
        if (fs.find(join_path(folder, d.name)) != platform::Found::nothing)
            warn.push_back(d.name + ": cannot be read; no records of " + record_type_name(c, t) + " dumped");
        return;
    }
    auto problem = [&](const std::string& what) { warn.push_back(d.name + ": " + what); };
    format::DataHeader h;
    if (!format::decode_data_header(d.bytes, h)) {
        problem("header: shorter than 32 bytes; no records dumped");
        return;
    }
    d.slot_length = h.slot_length;
    const int expected = format::slot_length_of(r);
    if (d.slot_length != static_cast<std::size_t>(expected)) {
        problem("header: slot length " + std::to_string(d.slot_length) + ", the dictionary gives " +
                std::to_string(expected) + "; no records dumped");
        return;
    }
    const std::uint32_t next_slot = h.next_slot;
    if (next_slot == 0) {
        problem("header: next slot 0; no records dumped");
        return;
    }
    std::uint64_t slots = next_slot - 1;
    const std::uint64_t in_file = format::slots_in_file(d.bytes.size(), std::uint32_t(d.slot_length));
    if (slots > in_file) {
        problem("header: next slot " + std::to_string(next_slot) + ", but the file ends after slot " +
                std::to_string(in_file) + "; the slots beyond it are not dumped");
        slots = in_file;
    }
    const format::SlotImages images{d.bytes.data() + format::kFileHeaderSize, d.slot_length,
                                    static_cast<std::uint32_t>(slots)};
    const format::FreeSlotChain chain = format::walk_free_slots(images, h.free_slot_head);
    std::vector<bool> free(static_cast<std::size_t>(slots) + 1, false);
    for (std::uint32_t a : chain.slots) free[a] = true;
    if (chain.end == format::FreeSlotChain::End::outside)
        problem("slot " + std::to_string(chain.stop) + ": on the free-slot chain but outside the file's slots");
    else if (chain.end == format::FreeSlotChain::End::loop)
        problem("slot " + std::to_string(chain.stop) + ": the free-slot chain runs in a loop");
    for (std::uint32_t s = 1; s <= slots; ++s)
        if (!free[s]) {
            d.live.push_back(s);
            d.position[s] = static_cast<long>(d.live.size());
        }
}

// The first key field of a record type (its ordinal), or -1.
int first_key(const Catalog& c, int t) {
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    for (int i = 0; i < r.field_count; ++i)
        if (c.fields[static_cast<std::size_t>(r.first_field + i)].flags & format::kFieldIsKey) return i;
    return -1;
}

// Which records a dump writes: every live record, or those of one type
// (only the given addresses, in their order, when there are any).
struct Selection {
    int type = -1;
    const std::vector<std::uint32_t>* addresses = nullptr;
};

using EmitLine = std::function<void(std::uint32_t address, const std::string& line)>;

void dump_catalog(platform::FileSystem& fs, const std::string& folder, const Catalog& c, const Selection& only,
                  const EmitLine& emit,
                  DumpResult& result);

}  // namespace

bool load_checked_dictionary(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                             Catalog& c, std::string& error) {
    if (!load_dictionary(fs, join_path(folder, dictionary), c, error)) return false;
    std::string problem = format::validate_catalog(c);
    if (!problem.empty()) {
        error = dictionary + ": " + problem;
        return false;
    }
    return true;
}

bool dump_database(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                   std::string& out, DumpResult& result, std::string& error) {
    Catalog c;
    if (!load_checked_dictionary(fs, folder, dictionary, c, error)) return false;
    dump_catalog(fs, folder, c, Selection{}, [&](std::uint32_t, const std::string& line) { out += line; }, result);
    return true;
}

namespace {

void dump_catalog(platform::FileSystem& fs, const std::string& folder, const Catalog& c, const Selection& only,
                  const EmitLine& emit,
                  DumpResult& result) {
    const int types = static_cast<int>(c.record_types.size());
    std::vector<LiveSlots> files(static_cast<std::size_t>(types));
    for (const std::string& name : missing_data_files(fs, folder, c))
        result.warnings.push_back(name + ": is missing; the records of its record type are not dumped");
    for (int t = 0; t < types; ++t)
        read_live_slots(fs, c, t, folder, files[static_cast<std::size_t>(t)], result.warnings);

    // The data of a live record, or nullptr when its data offset is damaged.
    auto data_of = [&](int t, std::uint32_t a) -> const std::uint8_t* {
        const LiveSlots& d = files[static_cast<std::size_t>(t)];
        const std::uint8_t* s = d.slot(a);
        const std::size_t offset = format::slot_data_offset(s);
        if (offset + c.record_types[static_cast<std::size_t>(t)].data_length > d.slot_length) return nullptr;
        return s + offset;
    };

    // For owner types: each live record's place among the records sharing
    // its first key value, and how many share it.
    std::vector<std::map<std::uint32_t, std::pair<long, long>>> nth(static_cast<std::size_t>(types));
    for (int t = 0; t < types; ++t) {
        if (c.record_types[static_cast<std::size_t>(t)].owner_of_count == 0) continue;
        const int k = first_key(c, t);
        if (k < 0) continue;
        const FieldEntry& f = c.fields[static_cast<std::size_t>(c.record_types[t].first_field + k)];
        const int at = field_offsets(c, t)[static_cast<std::size_t>(k)];
        std::map<std::string, std::vector<std::uint32_t>> groups;
        for (std::uint32_t a : files[static_cast<std::size_t>(t)].live)
            if (const std::uint8_t* d = data_of(t, a)) groups[match_key(f, d + at)].push_back(a);
        for (const auto& [value, members] : groups)
            for (std::size_t i = 0; i < members.size(); ++i)
                nth[static_cast<std::size_t>(t)][members[i]] = {static_cast<long>(i + 1), static_cast<long>(members.size())};
    }

    for (int t = 0; t < types; ++t) {
        if (only.type >= 0 && t != only.type) continue;
        const auto& r = c.record_types[static_cast<std::size_t>(t)];
        const LiveSlots& d = files[static_cast<std::size_t>(t)];
        const std::vector<int> offsets = field_offsets(c, t);
        const std::string tname = record_type_name(c, t);
        for (std::uint32_t a : only.addresses ? *only.addresses : d.live) {
            if (!d.position.count(a)) {
                result.warnings.push_back(d.name + ": slot " + std::to_string(a) +
                                          ": the key names it, but it holds no record; not dumped");
                continue;
            }
            const std::uint8_t* data = data_of(t, a);
            if (!data) {
                result.warnings.push_back(d.name + ": slot " + std::to_string(a) +
                                          ": its data offset lies outside the slot; record not dumped");
                continue;
            }
            std::string line = "{\"type\":";
            json::append_string(line, tname);
            line += ",\"fields\":{";
            for (int i = 0; i < r.field_count; ++i) {
                const FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
                if (i) line += ',';
                json::append_string(line, field_name_of(f));
                line += ':';
                append_value(line, f, data + offsets[static_cast<std::size_t>(i)]);
            }
            line += '}';
            // Owners, in the order of the type's member-of chain.
            std::string owners;
            const std::vector<int> chain = format::member_of_chain(c, t);
            for (std::size_t k = 0; k < chain.size(); ++k) {
                const int o = c.member_of[static_cast<std::size_t>(chain[k])].owner_type;
                const std::uint8_t* s = d.slot(a);
                const std::uint32_t owner =
                    format::member_pointers(s + format::member_pointers_offset(r, static_cast<int>(k))).owner_record;
                if (owner == 0) continue;
                const LiveSlots& od = files[static_cast<std::size_t>(o)];
                auto pos = od.position.find(owner);
                const std::uint8_t* odata = pos == od.position.end() ? nullptr : data_of(o, owner);
                if (!odata) {
                    result.warnings.push_back(d.name + ": slot " + std::to_string(a) + ": its owner in the set of " +
                                              record_type_name(c, o) + " is slot " + std::to_string(owner) +
                                              ", which holds no record; dumped without that owner");
                    continue;
                }
                owners += owners.empty() ? "" : ",";
                json::append_string(owners, record_type_name(c, o));
                owners += ':';
                const int key = first_key(c, o);
                if (key < 0) {
                    owners += "{\"nth\":" + std::to_string(pos->second) + "}";
                    continue;
                }
                const FieldEntry& kf = c.fields[static_cast<std::size_t>(c.record_types[o].first_field + key)];
                const std::uint8_t* kv = odata + field_offsets(c, o)[static_cast<std::size_t>(key)];
                const auto& [place, shared] = nth[static_cast<std::size_t>(o)][owner];
                if (shared == 1) {
                    append_value(owners, kf, kv);
                } else {
                    owners += "{\"key\":";
                    append_value(owners, kf, kv);
                    owners += ",\"nth\":" + std::to_string(place) + "}";
                }
            }
            if (!owners.empty()) line += ",\"owners\":{" + owners + "}";
            line += "}\n";
            emit(a, line);
            ++result.records;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- filters

namespace {

bool file_exists_in(platform::FileSystem& fs, const std::string& folder, const std::string& name) {
    return fs.find(join_path(folder, name)) == platform::Found::file;
}

}  // namespace

int dump_filtered(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                  const DumpFilter& filter, std::string& out, DumpResult& result, std::string& error) {
    Catalog c;
    if (!load_checked_dictionary(fs, folder, dictionary, c, error)) return kExitCannot;
    const int t = find_record_type(c, filter.type);
    if (t < 0) {
        error = "the dictionary has no record type \"" + filter.type + "\"";
        return kExitProblems;
    }
    Selection only;
    only.type = t;
    std::vector<std::uint32_t> found;
    if (!filter.key.empty()) {
        KeyChoice choice;
        if (!parse_key_choice(c, t, filter.key, choice, error)) return kExitProblems;
        only.addresses = &found;
        if (file_exists_in(fs, folder, format::data_file_name(c, t))) {
            if (!file_exists_in(fs, folder, format::key_file_name(c, t))) {
                result.warnings.push_back(format::key_file_name(c, t) + ": missing, so no record of " + filter.type +
                                          " can be found by its key");
            } else {
                if (engine::db_is_open()) {
                    error = "a database is open in this process already";
                    return kExitCannot;
                }
                const EngineOnFiles engine_files(fs);
                if (db_open(directory_prefix(folder).c_str(), dictionary.c_str(), DB_SHARE_DENY_NONE) != RC_OK) {
                    error = "the engine cannot open the database in " + (folder.empty() ? "." : folder);
                    return kExitCannot;
                }
                const bool ok = find_by_key(c, choice, found, error);
                if (db_close() != RC_OK) engine::abandon_database();
                if (!ok) return kExitCannot;
            }
        }
    }
    dump_catalog(fs, folder, c, only, [&](std::uint32_t, const std::string& line) { out += line; }, result);
    return kExitOk;
}

void dump_records(platform::FileSystem& fs, const std::string& folder, const Catalog& c, int t, const std::vector<std::uint32_t>& addresses,
                  std::map<std::uint32_t, std::string>& lines, DumpResult& result) {
    Selection only;
    only.type = t;
    only.addresses = &addresses;
    dump_catalog(fs, folder, c, only, [&](std::uint32_t a, const std::string& line) { lines[a] = line; }, result);
}

void read_live_records(platform::FileSystem& fs, const std::string& folder, const Catalog& c, std::vector<std::vector<LiveRecord>>& by_type,
                       std::vector<std::string>& warnings) {
    by_type.assign(c.record_types.size(), {});
    for (std::size_t t = 0; t < c.record_types.size(); ++t) {
        LiveSlots d;
        read_live_slots(fs, c, static_cast<int>(t), folder, d, warnings);
        const std::size_t length = c.record_types[t].data_length;
        for (std::uint32_t a : d.live) {
            const std::uint8_t* s = d.slot(a);
            const std::size_t offset = format::slot_data_offset(s);
            if (offset + length > d.slot_length) {
                warnings.push_back(d.name + ": slot " + std::to_string(a) + ": its data offset lies outside the slot");
                continue;
            }
            by_type[t].push_back({a, std::vector<std::uint8_t>(s + offset, s + offset + length)});
        }
    }
}

}  // namespace tools
