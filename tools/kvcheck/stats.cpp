// Counting what the files of a database hold, and writing it out.
#include "tools/kvcheck/stats.h"

#include <algorithm>
#include <set>

#include "format/codes.h"
#include "format/dictionary.h"
#include "format/key_file.h"
#include "platform/path_parts.h"
#include "tools/records/json.h"
#include "tools/records/live_records.h"

namespace tools {

namespace {

// Gathers the figures of one database folder and renders them as a table or as JSON lines.
// database_stats loads the checked dictionary, then for each record type collects slot counts,
// file sizes and key page counts, and sums them into the total. The key file's size must be stored
// before its pages are counted, because the page bound is worked out from it. A damaged key chain
// costs a warning and a partial count; only a dictionary that fails to load makes the call return
// false. Both writers take the finished DatabaseStats and derive the fill percentage from its
// sums.
long long size_of(platform::FileSystem& files, const std::string& path) {
    if (files.find(path) != platform::Found::file) return 0;
    const platform::Handle h = files.open(path, platform::Access::read, platform::Share::none);
    if (!h) return 0;
    const long long n = files.size(h);
    files.close(h);
    return n > 0 ? n : 0;
}

// The pages of a key file on its key chains and its free-page chain, read
// a page at a time. A chain that leaves the file or comes back to a page it
// passed ends there, with a warning.
void count_key_pages(platform::FileSystem& files, const std::string& path, const std::string& name, TypeStats& s,
                     std::vector<std::string>& warnings) {
    const platform::Handle h = files.open(path, platform::Access::read, platform::Share::none);
    if (!h) {
        // A key file that is simply absent keeps its zero counts in silence; the warning is for
        // something that stands at the path but does not open.
        if (files.find(path) != platform::Found::nothing) warnings.push_back(name + ": cannot be read; its keys not counted");
        return;
    }
    // Closes the handle on every way out, the early return for a bad header included.
    struct Closer {
        platform::FileSystem& files;
        platform::Handle h;
        ~Closer() { files.close(h); }
    } closer{files, h};
    std::vector<std::uint8_t> head(format::kFileHeaderSize);
    format::KeyHeader kh;
    if (files.read_at(h, 0, head.data(), head.size()) != static_cast<long>(head.size()) ||
        !format::decode_key_header(head, kh)) {
        if (s.key_bytes > 0) warnings.push_back(name + ": its header is cut short; its keys not counted");
        return;
    }
    // Counts whole pages after the header, so a header plus two and a half pages gives 2 and page
    // 3 is outside. Testing the size first keeps a file shorter than its header from giving a
    // negative count.
    const long long pages_in_file =
        s.key_bytes > format::kFileHeaderSize ? (s.key_bytes - format::kFileHeaderSize) / format::kPageSize : 0;
    // Shared by all the walks, so a page reached from two chains is counted once and ends the
    // second chain. It also bounds the work: each step must add a new page number within the file.
    std::set<unsigned> seen;
    std::uint8_t page[format::kPageSize];
    const auto walk = [&](unsigned first, const std::string& what, bool live) {
        for (unsigned p = first; p != 0;) {
            // The order matters: a number outside the file is neither remembered nor read.
            if (p > pages_in_file || !seen.insert(p).second ||
                files.read_at(h, format::page_offset(static_cast<std::uint16_t>(p)), page, sizeof page) !=
                    static_cast<long>(sizeof page)) {
                warnings.push_back(name + ": " + what + " ends at " + format::page_label(p) +
                                   " (outside the file, or met before); the rest not counted");
                // Leaves this chain only; what it counted so far stays, and the remaining chains
                // are still walked.
                return;
            }
            const format::PageHeader ph = format::decode_page_header(page);
            if (live) {
                ++s.key_pages;
                s.key_entries += ph.entry_count;
                // A page that gives an entry size of 0 has no capacity to work out, so it adds
                // none.
                if (ph.entry_size > 0) s.key_capacity += format::page_capacity(ph.entry_size);
            } else {
                ++s.free_key_pages;
            }
            p = ph.right_page;
        }
    };
    for (int k = 0; k < format::kMaxKeys; ++k)
        if (kh.first_page[static_cast<std::size_t>(k)] != 0)
            walk(kh.first_page[static_cast<std::size_t>(k)], "key " + std::to_string(k) + "'s chain", true);
    // Walked last on purpose: a page that is also on a key chain is already in the seen set, so it
    // stays counted as live.
    walk(kh.free_page_head, "the free-page chain", false);
}

// Percentages are never added up. The total's fill comes from the summed entries and capacity: 90
// of 100 and 0 of 300 give 23%, not the average of 45%.
void add(TypeStats& total, const TypeStats& s) {
    total.records += s.records;
    total.free_slots += s.free_slots;
    total.slots += s.slots;
    total.data_bytes += s.data_bytes;
    total.key_bytes += s.key_bytes;
    total.key_pages += s.key_pages;
    total.free_key_pages += s.free_key_pages;
    total.key_entries += s.key_entries;
    total.key_capacity += s.key_capacity;
}

// Text wider than the column is returned whole; the comparison also keeps the unsigned subtraction
// from wrapping.
std::string pad_left(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
std::string pad_right(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Every member starts with a comma, so the result can follow members already written; a caller
// with none before it must drop the first character.
std::string json_fields(const TypeStats& s) {
    std::string out;
    const auto number = [&](const char* name, long long v) {
        out += std::string(",\"") + name + "\":" + std::to_string(v);
    };
    number("records", s.records);
    number("free_slots", s.free_slots);
    number("slots", s.slots);
    number("data_bytes", s.data_bytes);
    number("key_bytes", s.key_bytes);
    number("key_pages", s.key_pages);
    number("free_key_pages", s.free_key_pages);
    number("key_entries", s.key_entries);
    number("key_capacity", s.key_capacity);
    number("key_fill_percent", key_fill_percent(s));
    return out;
}

}  // namespace

bool database_stats(platform::FileSystem& files, const std::string& folder, const std::string& dictionary,
                    DatabaseStats& out, std::string& error) {
    format::Catalog c;
    if (!load_checked_dictionary(files, folder, dictionary, c, error)) return false;
    // Reset only after the dictionary has loaded, so a failed call leaves the caller's figures
    // untouched.
    out = DatabaseStats{};
    out.total.type = "total";
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        TypeStats s;
        s.type = format::name_of(c.record_types[static_cast<std::size_t>(t)].name);
        DataFile d;
        read_data_file(files, c, t, folder, d, out.warnings);
        s.data_file = d.name;
        s.slots = d.slots;
        s.free_slots = static_cast<long long>(d.free.size());
        s.records = s.slots - s.free_slots;
        s.data_bytes = size_of(files, d.path);
        s.key_file = format::key_file_name(c, t);
        const std::string key_path = platform::join_path(folder, s.key_file);
        s.key_bytes = size_of(files, key_path);
        count_key_pages(files, key_path, s.key_file, s, out.warnings);
        add(out.total, s);
        out.types.push_back(s);
    }
    return true;
}

int key_fill_percent(const TypeStats& s) {
    // Adding half the capacity rounds to the nearest whole percent: 1 entry of 8 gives (100 + 4) /
    // 8 = 13. Zero capacity is answered before the division.
    return s.key_capacity > 0 ? static_cast<int>((s.key_entries * 100 + s.key_capacity / 2) / s.key_capacity) : 0;
}

std::string stats_table(const DatabaseStats& s) {
    const std::vector<std::string> heads = {"RECORDS", "FREE", "SLOTS", "DATA BYTES", "KEY BYTES", "KEY PAGES", "KEY FILL"};
    std::size_t name_width = 5;  // "total"
    for (const TypeStats& t : s.types) name_width = std::max(name_width, t.type.size());
    std::vector<std::vector<std::string>> rows;
    const auto row = [&](const TypeStats& t) {
        // These cells must keep the order and number of the headings, since both are indexed
        // together below. A type without live key pages shows "-", which sets it apart from pages
        // that are 0% full.
        rows.push_back({std::to_string(t.records), std::to_string(t.free_slots), std::to_string(t.slots),
                        std::to_string(t.data_bytes), std::to_string(t.key_bytes), std::to_string(t.key_pages),
                        t.key_pages ? std::to_string(key_fill_percent(t)) + "%" : "-"});
    };
    for (const TypeStats& t : s.types) row(t);
    // The total must be the last row: the output loop takes the first row index past the types as
    // the total.
    row(s.total);
    std::vector<std::size_t> width(heads.size());
    for (std::size_t i = 0; i < heads.size(); ++i) {
        width[i] = heads[i].size();
        for (const auto& r : rows) width[i] = std::max(width[i], r[i].size());
    }
    std::string out = pad_right("TYPE", name_width);
    for (std::size_t i = 0; i < heads.size(); ++i) out += "  " + pad_left(heads[i], width[i]);
    out += "\n";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out += pad_right(r < s.types.size() ? s.types[r].type : s.total.type, name_width);
        for (std::size_t i = 0; i < heads.size(); ++i) out += "  " + pad_left(rows[r][i], width[i]);
        out += "\n";
    }
    return out;
}

std::string stats_json_lines(const DatabaseStats& s) {
    std::string out;
    for (const TypeStats& t : s.types) {
        out += "{\"type\":";
        json::append_string(out, t.type);
        out += ",\"data_file\":";
        json::append_string(out, t.data_file);
        out += ",\"key_file\":";
        json::append_string(out, t.key_file);
        out += json_fields(t) + "}\n";
    }
    const std::string total = json_fields(s.total);
    // The total has no type or file names before its numbers, so the leading comma is cut off
    // here.
    out += "{\"total\":{" + total.substr(1) + "}}\n";
    return out;
}

}  // namespace tools
