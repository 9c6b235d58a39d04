// The checks kvddl makes before it writes a dictionary over a file: what the
// file is, whether it is the schema itself, and whether the database it
// describes holds records.
#include "tools/kvddl/dictionary_target.h"

#include <algorithm>

#include "format/data_file.h"
#include "format/dictionary.h"
#include "platform/file_identity.h"
#include "platform/file_kind.h"
#include "platform/path_parts.h"
#include "tools/cli/options.h"

namespace tools {

namespace {

// How many live records a data file holds: the slots below its next slot
// that are not on its free-slot chain. -1 when the file cannot be read or its
// chain is damaged (which is taken as holding records: kvddl then refuses
// rather than guess).
long live_records(platform::FileSystem& files, const std::string& path) {
    const platform::Handle h = files.open(path, platform::Access::read, platform::Share::none);
    if (!h) return -1;
    std::uint8_t header[format::kFileHeaderSize] = {};
    long live = -1;
    if (files.read_at(h, 0, header, sizeof header) == static_cast<long>(sizeof header)) {
        format::DataHeader hd;
        format::decode_data_header(header, hd);
        const std::uint32_t slots = hd.next_slot == 0 ? 0 : hd.next_slot - 1;
        if (!(hd.slot_length < 6 && slots > 0)) {
            const format::FreeSlotChain chain = format::walk_free_slots(
                slots, hd.slot_length, hd.free_slot_head, [&](std::uint64_t at, std::uint8_t* bytes, std::size_t n) {
                    return files.read_at(h, at, bytes, n) == static_cast<long>(n);
                });
            if (chain.end == format::FreeSlotChain::End::end)
                live = static_cast<long>(slots - chain.slots.size());
        }
    }
    files.close(h);
    return live;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `name` (no folder) has the form of a data or key file's name: up
// to 4 characters of prefix, 4 digits, then .dat or .key, in any letter case.
bool data_or_key_file_name(const std::string& name) {
    if (name.size() < 8 || name.size() > 12 || name[name.size() - 4] != '.') return false;
    std::string extension;
    for (std::size_t i = name.size() - 3; i < name.size(); ++i)
        extension += static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i]);
    if (extension != "dat" && extension != "key") return false;
    for (std::size_t i = name.size() - 8; i < name.size() - 4; ++i)
        if (!is_digit(name[i])) return false;
    for (std::size_t i = 0; i < name.size() - 8; ++i)
        if (name[i] == 0) return false;
    return true;
}

// Why the bytes of an existing file are not a dictionary the engine opens,
// or an empty string when they are one. A data or key file begins with its
// own name; its bytes past the header may decode as arrays of any count
// (zeros are "no record types"), so that header is looked for first.
std::string not_a_dictionary(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() >= 12) {
        const std::string own(reinterpret_cast<const char*>(bytes.data()),
                              std::find(bytes.begin(), bytes.begin() + 12, std::uint8_t{0}) - bytes.begin());
        if (data_or_key_file_name(own)) return path + " begins as the data or key file " + own + " does";
    }
    format::Catalog c;
    std::string why;
    if (!change::decode_dictionary_bytes(path, bytes, c, why)) return why;
    const std::string problem = format::validate_catalog(c);
    if (!problem.empty()) return path + " is not a dictionary the engine opens (" + problem + ")";
    return {};
}

}  // namespace

DictionaryTarget check_dictionary_target(platform::FileSystem& files, const std::string& schema,
                                         const std::string& dictionary, const std::vector<std::uint8_t>& replacement,
                                         bool force) {
    DictionaryTarget t;
    auto refuse = [&](int code, const std::string& why) {
        t.code = code;
        t.reasons.push_back(why);
        return t;
    };
    const platform::Found found = files.find(dictionary);
    if (found == platform::Found::nothing) return t;
    if (found == platform::Found::directory) return refuse(kExitCannot, dictionary + " is a folder; nothing written");
    // A device, a FIFO or a socket is neither read (a FIFO waits for a
    // writer) nor replaced by a file.
    if (platform::file_kind(dictionary) == platform::FileKind::other)
        return refuse(kExitCannot, dictionary + " is a device or special file, not a dictionary; nothing written");
    // The name of a data or key file is refused whatever the file holds: a
    // dictionary written there would be taken for that file's records.
    const std::string base = platform::split_path(dictionary).name;
    if (data_or_key_file_name(base))
        return refuse(kExitProblems, "kvddl writes over dictionaries only, and " + dictionary +
                                         " has the name of a data or key file; it is left as it is");
    if (platform::same_file(schema, dictionary))
        return refuse(kExitProblems, dictionary + " is the schema " + schema +
                                         " itself; the dictionary is written to a file of its own");
    t.held = files.open(dictionary, platform::Access::read, platform::Share::deny_read_write);
    if (!t.held)
        return refuse(kExitCannot, "cannot open " + dictionary +
                                       " to replace it (open in another program, or not readable); nothing written");
    const long long size = files.size(t.held);
    std::vector<std::uint8_t> old(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (size < 0 || (size > 0 && files.read_at(t.held, 0, old.data(), old.size()) != static_cast<long>(old.size()))) {
        files.close(t.held);
        t.held = 0;
        return refuse(kExitCannot, "cannot read " + dictionary + "; nothing written");
    }
    auto release = [&] {
        files.close(t.held);
        t.held = 0;
    };
    // An empty file loses nothing.
    if (old.empty()) return t;
    const std::string why = not_a_dictionary(dictionary, old);
    if (!why.empty()) {
        release();
        // A link is replaced itself, so the file it leads to loses nothing.
        if (files.is_link(dictionary)) return t;
        return refuse(kExitProblems, "kvddl writes over dictionaries only, and " + why + "; it is left as it is");
    }
    t.replaces = true;
    t.same = old == replacement;
    if (t.same) return t;
    format::Catalog c;
    std::string unused;
    change::decode_dictionary_bytes(dictionary, old, c, unused);
    const std::string folder = platform::split_path(dictionary).folder;
    std::vector<std::string> holding;
    for (int r = 0; r < static_cast<int>(c.record_types.size()); ++r) {
        const std::string data = platform::join_path(folder, format::data_file_name(c, r));
        if (files.find(data) == platform::Found::file) {
            const long n = live_records(files, data);
            const std::string count =
                n < 0 ? " (unreadable or damaged)" : " (" + std::to_string(n) + " record" + (n == 1 ? "" : "s") + ")";
            t.left.push_back(format::data_file_name(c, r) + count);
            if (n != 0)
                holding.push_back(format::data_file_name(c, r) +
                                  (n < 0 ? count : ": " + std::to_string(n) + " record" + (n == 1 ? "" : "s")));
        }
        if (files.find(platform::join_path(folder, format::key_file_name(c, r))) == platform::Found::file)
            t.left.push_back(format::key_file_name(c, r));
    }
    for (const std::string& name : change::missing_data_files(files, folder, c)) holding.push_back(name + " (missing, its key holds entries)");
    if (force || holding.empty()) {
        if (!force) t.left.clear();
        return t;
    }
    t.left.clear();
    release();
    std::string list;
    for (const std::string& h : holding) list += (list.empty() ? "" : ", ") + h;
    const std::string shown = folder.empty() ? "." : folder;
    t.code = kExitProblems;
    t.reasons.push_back(dictionary + " is the dictionary of a database that holds records (" + list +
                        "); a new dictionary would leave them unreadable, so it is left as it is");
    t.reasons.push_back("to carry the records over: kvdump " + shown + " > records.jsonl, compile the new schema into "
                        "an empty folder, then kvload that folder records.jsonl; --force replaces the dictionary "
                        "all the same");
    return t;
}

}  // namespace tools
