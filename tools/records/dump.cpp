// Reading each data file with its free-slot chain, and writing the live
// records with their owner references as JSON lines: all of them, those of
// one record type, or those a key value finds.
#include "tools/records/dump.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

#include "engine/db_host.h"
#include "format/catalog.h"
#include "format/data_file.h"
#include "engine/db.h"
#include "engine/flush.h"
#include "platform/file_system.h"
#include "tools/cli/options.h"
#include "change/engine_files.h"
#include "tools/records/key_choice.h"
#include "tools/records/field_values.h"
#include "tools/records/json.h"
#include "tools/records/record_choice.h"

namespace tools {

namespace {

using format::Catalog;
using format::FieldEntry;

// One record type's data file: its header and free-slot chain, read once;
// the slots are read as they are needed, so that a dump holds a bounded part
// of the file at a time.
struct DataFile {
    std::string name, path;
    platform::FileSystem* files = nullptr;  // the layer it is read through
    std::size_t slot_length = 0;
    std::uint32_t slots = 0;            // slots below the next slot that the file holds
    std::vector<std::uint32_t> free;    // on the free-slot chain, sorted

    bool live(std::uint32_t a) const {
        return a >= 1 && a <= slots && !std::binary_search(free.begin(), free.end(), a);
    }
    // Place of a live record among the live records, from 1.
    long position(std::uint32_t a) const {
        return static_cast<long>(a) - static_cast<long>(std::lower_bound(free.begin(), free.end(), a) - free.begin());
    }
};

// Reads slots of one data file through a window of whole slots, moved as
// the reads go: in slot order a window of many slots is read at once, and
// far reads move it.
class SlotWindow {
public:
    SlotWindow(const DataFile& d, std::uint32_t span) : d_(d), span_(span) {}
    ~SlotWindow() {
        if (h_) d_.files->close(h_);
    }
    SlotWindow(const SlotWindow&) = delete;
    SlotWindow& operator=(const SlotWindow&) = delete;

    // The slot image of a slot below the file's slot count, or nullptr when
    // it cannot be read.
    const std::uint8_t* slot(std::uint32_t a) {
        if (a < first_ || a >= first_ + count_) {
            if (!h_) {
                h_ = d_.files->open(d_.path, platform::Access::read, platform::Share::none);
                if (!h_) return nullptr;
                // The window is the only copy the dump needs: a mapping's
                // pages would stay counted in its memory as the reads go.
                d_.files->read_plainly(h_);
            }
            const std::uint32_t n = std::min<std::uint32_t>(span_, d_.slots - a + 1);
            buffer_.resize(std::size_t(n) * d_.slot_length);
            const long got = d_.files->read_at(
                h_, format::slot_position(a, static_cast<std::uint32_t>(d_.slot_length)), buffer_.data(), buffer_.size());
            if (got < static_cast<long>(d_.slot_length)) {
                count_ = 0;
                return nullptr;
            }
            first_ = a;
            count_ = static_cast<std::uint32_t>(std::size_t(got) / d_.slot_length);
        }
        return buffer_.data() + std::size_t(a - first_) * d_.slot_length;
    }

private:
    const DataFile& d_;
    std::uint32_t span_;
    platform::Handle h_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t first_ = 0, count_ = 0;
};

// Slots in a window of about 256 KiB for reading in slot order.
std::uint32_t scan_span(const DataFile& d) {
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, (256u << 10) / std::max<std::size_t>(1, d.slot_length)));
}

std::string type_name(const Catalog& c, int t);

void read_data_file(platform::FileSystem& files, const Catalog& c, int t, const std::string& folder, DataFile& d,
                    std::vector<std::string>& warn) {
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    d.name = format::data_file_name(c, t);
    d.path = join_path(folder, d.name);
    d.files = &files;
    const platform::Handle h = files.open(d.path, platform::Access::read, platform::Share::none);
    if (!h) {
        // A file that is not there is the missing_data_files() question;
        // one that is there but cannot be read hides its records.
        if (files.find(d.path) != platform::Found::nothing)
            warn.push_back(d.name + ": cannot be read; no records of " + type_name(c, t) + " dumped");
        return;
    }
    struct Closer {
        platform::FileSystem& files;
        platform::Handle h;
        ~Closer() { files.close(h); }
    } closer{files, h};
    // The free-slot chain's links are read once each.
    files.read_plainly(h);
    auto problem = [&](const std::string& what) { warn.push_back(d.name + ": " + what); };
    const long long size = files.size(h);
    std::uint8_t header[format::kFileHeaderSize] = {};
    if (size < 0 || (size >= format::kFileHeaderSize && files.read_at(h, 0, header, sizeof header) != sizeof header)) {
        warn.push_back(d.name + ": cannot be read; no records of " + type_name(c, t) + " dumped");
        return;
    }
    if (size < format::kFileHeaderSize) {
        problem("header: shorter than 32 bytes; no records dumped");
        return;
    }
    format::DataHeader hd;
    format::decode_data_header(header, hd);
    const std::size_t slot_length = hd.slot_length;
    const int expected = format::slot_length_of(r);
    if (slot_length != static_cast<std::size_t>(expected)) {
        problem("header: slot length " + std::to_string(slot_length) + ", the dictionary gives " +
                std::to_string(expected) + "; no records dumped");
        return;
    }
    std::uint32_t next_slot = hd.next_slot;
    if (next_slot == 0) {
        problem("header: next slot 0; no records dumped");
        return;
    }
    std::uint64_t slots = next_slot - 1;
    const std::uint64_t in_file = format::slots_in_file(static_cast<std::uint64_t>(size), static_cast<std::uint32_t>(slot_length));
    if (slots > in_file) {
        problem("header: next slot " + std::to_string(next_slot) + ", but the file ends after slot " +
                std::to_string(in_file) + "; the slots beyond it are not dumped");
        slots = in_file;
    }
    d.slot_length = slot_length;
    d.slots = static_cast<std::uint32_t>(slots);
    std::vector<bool> free(static_cast<std::size_t>(slots) + 1, false);
    std::uint32_t a = hd.free_slot_head;
    for (std::uint64_t steps = 0; a != 0; ++steps) {
        if (a > slots) {
            problem("slot " + std::to_string(a) + ": on the free-slot chain but outside the file's slots");
            break;
        }
        if (free[a]) {
            problem("slot " + std::to_string(a) + ": the free-slot chain runs in a loop");
            break;
        }
        free[a] = true;
        d.free.push_back(a);
        std::uint8_t link[format::kFreeLinkSize] = {};
        if (files.read_at(h, format::free_link_position(a, static_cast<std::uint32_t>(slot_length)), link, sizeof link) !=
            static_cast<long>(sizeof link))
            break;
        a = format::free_link_value(link);
    }
    std::sort(d.free.begin(), d.free.end());
}

std::string type_name(const Catalog& c, int t) { return format::name_of(c.record_types[static_cast<std::size_t>(t)].name); }

// The data of a slot image, or nullptr when its data offset is damaged.
const std::uint8_t* data_in(const Catalog& c, int t, const std::uint8_t* slot, std::size_t slot_length) {
    const std::size_t offset = format::slot_data_offset(slot);
    if (offset + c.record_types[static_cast<std::size_t>(t)].data_length > slot_length) return nullptr;
    return slot + offset;
}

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

int first_key_field(const Catalog& c, int t) {
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    for (int i = 0; i < r.field_count; ++i)
        if (c.fields[static_cast<std::size_t>(r.first_field + i)].flags & format::kFieldIsKey) return i;
    return -1;
}

std::string owner_reference(const Catalog& c, int o, const std::uint8_t* owner_data, long position, long place,
                            long shared, CodePage cp) {
    const int key = first_key_field(c, o);
    if (key < 0) return "{\"nth\":" + std::to_string(position) + "}";
    const FieldEntry& kf = c.fields[static_cast<std::size_t>(c.record_types[static_cast<std::size_t>(o)].first_field + key)];
    const std::uint8_t* kv = owner_data + format::field_offsets(c, o)[static_cast<std::size_t>(key)];
    std::string out;
    if (shared == 1) {
        append_value(out, kf, kv, cp);
    } else {
        out += "{\"key\":";
        append_value(out, kf, kv, cp);
        out += ",\"nth\":" + std::to_string(place) + "}";
    }
    return out;
}

bool record_line(const Catalog& c, int t, std::uint32_t a, const std::uint8_t* slot, std::size_t slot_length,
                 const std::string& file_name, const OwnerLookup& owner_of, std::string& line,
                 std::vector<std::string>& warnings, CodePage cp) {
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    const std::uint8_t* data = data_in(c, t, slot, slot_length);
    if (!data) {
        warnings.push_back(file_name + ": slot " + std::to_string(a) +
                           ": its data offset lies outside the slot; record not dumped");
        return false;
    }
    line = "{\"type\":";
    json::append_string(line, type_name(c, t));
    line += ",\"fields\":{";
    int offset = 0;
    for (int i = 0; i < r.field_count; ++i) {
        const FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
        if (i) line += ',';
        json::append_string(line, std::string(f.name, strnlen(f.name, format::kNameSize)));
        line += ':';
        append_value(line, f, data + offset, cp);
        offset += f.length;
    }
    line += '}';
    // Owners, in the order of the type's member-of chain.
    std::string owners, reference;
    int link = r.member_of_first;
    for (int k = 0; k < r.member_of_count; ++k) {
        const auto& l = c.member_of[static_cast<std::size_t>(link)];
        link = l.next;
        const int o = l.owner_type;
        const std::uint32_t owner = format::member_pointers(slot + format::member_pointers_offset(r, k)).owner_record;
        if (owner == 0) continue;
        if (!owner_of(o, owner, reference)) {
            warnings.push_back(file_name + ": slot " + std::to_string(a) + ": its owner in the set of " +
                               type_name(c, o) + " is slot " + std::to_string(owner) +
                               ", which holds no record; dumped without that owner");
            continue;
        }
        owners += owners.empty() ? "" : ",";
        json::append_string(owners, type_name(c, o));
        owners += ':';
        owners += reference;
    }
    if (!owners.empty()) line += ",\"owners\":{" + owners + "}";
    line += "}\n";
    return true;
}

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
                   std::string& out, DumpResult& result, std::string& error, CodePage cp) {
    return dump_database_to(fs, folder, dictionary, [&](std::uint32_t, const std::string& line) { out += line; }, result,
                            error, cp);
}

bool dump_database_to(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                      const DumpSink& emit, DumpResult& result, std::string& error, CodePage cp) {
    Catalog c;
    if (!load_checked_dictionary(fs, folder, dictionary, c, error)) return false;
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
            const std::uint8_t* data = s ? data_in(c, t, s, d.slot_length) : nullptr;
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
    for (const std::string& name : missing_data_files(fs, folder, c))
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
                const std::uint8_t* odata = s ? data_in(c, o, s, od.slot_length) : nullptr;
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
    return fs.find(join_path(folder, name)) == platform::Found::file;
}

}  // namespace

int dump_filtered(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                  const DumpFilter& filter, std::string& out, DumpResult& result, std::string& error) {
    Catalog c;
    if (!load_checked_dictionary(fs, folder, dictionary, c, error)) return kExitCannot;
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
                const EngineOnFiles engine_files(fs);
                if (engine::db_open_read_only(directory_prefix(folder).c_str(), dictionary.c_str()) != RC_OK) {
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

void read_live_records(platform::FileSystem& fs, const std::string& folder, const Catalog& c, std::vector<std::vector<LiveRecord>>& by_type,
                       std::vector<std::string>& warnings, bool owner_types_only) {
    by_type.assign(c.record_types.size(), {});
    for (std::size_t t = 0; t < c.record_types.size(); ++t) {
        if (owner_types_only && c.record_types[t].owner_of_count == 0) continue;
        DataFile d;
        read_data_file(fs, c, static_cast<int>(t), folder, d, warnings);
        const std::size_t length = c.record_types[t].data_length;
        SlotWindow window(d, scan_span(d));
        for (std::uint32_t a = 1; a <= d.slots; ++a) {
            if (!d.live(a)) continue;
            const std::uint8_t* s = window.slot(a);
            if (!s) {
                warnings.push_back(d.name + ": slot " + std::to_string(a) + ": cannot be read");
                break;
            }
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
