// The printer of the schema language: writes any decoded dictionary back as
// schema text, noting what the text cannot carry.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "tools/kvddl/ddl.h"
#include "tools/kvddl/schema_lexer.h"
#include "tools/records/field_types.h"

namespace tools {

namespace {

using Notes = std::vector<std::string>;

// A text in double quotes, with \\, \" and \xHH escapes for what the lexer
// would not take as it stands.
std::string quoted(const std::string& n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (unsigned char c : n) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A name as the schema text writes it: bare when it is a plain word,
// otherwise quoted.
std::string name_text(const std::string& n) {
    bool plain = !n.empty();
    for (unsigned char c : n)
        if (!schema::word_char(c)) plain = false;
    return plain ? n : quoted(n);
}

std::string fixed_name(const char* p, std::size_t size) { return std::string(p, strnlen(p, size)); }

std::string field_name(const format::FieldEntry& f) { return fixed_name(f.name, format::kNameSize); }

// A set as found in the owner's owner-of chain.
struct FoundSet {
    int owner = 0, member = 0;
    int owner_ordinal = 0, member_ordinal = -1;
    const format::OwnerOfLink* link = nullptr;
};

// The sets of a dictionary: those of the owner-of chains that the member-of
// chains confirm, and each member type's sets in member-of order.
struct Sets {
    std::vector<FoundSet> found;
    std::vector<std::vector<std::size_t>> member_chains;  // indexes into `found`, per member type
};

// What the engine refuses, and header bytes that the text does not carry.
void note_dictionary(const format::Catalog& c, Notes& notes) {
    std::string problem = format::validate_catalog(c);
    if (!problem.empty()) notes.push_back("the engine refuses this dictionary: " + problem);
    for (int i = 0; i < 96; ++i)
        if (c.header[static_cast<std::size_t>(i)] != 0) {
            notes.push_back("header bytes 0 to 95 hold data that the text does not carry");
            break;
        }
}

// The record types' names, noting when they are out of the order that
// compiling gives them.
std::vector<std::string> record_type_names(const format::Catalog& c, Notes& notes) {
    const int types = static_cast<int>(c.record_types.size());
    std::vector<std::string> names(static_cast<std::size_t>(types));
    for (int t = 0; t < types; ++t) names[static_cast<std::size_t>(t)] = fixed_name(c.record_types[t].name, format::kNameSize);
    for (int t = 1; t < types; ++t)
        if (format::compare_names(names[t - 1].c_str(), names[t].c_str()) >= 0) {
            notes.push_back("the record types are not in ascending name order; compiling the text sorts them, "
                            "which renumbers their files");
            break;
        }
    return names;
}

// Calls `visit(link, ordinal)` for each link of a chain of `count` links
// from `first` in `links`. A chain that comes back to a link it has passed
// is read up to there (and noted); one that leaves the table ends there.
template <typename Link, typename Visit>
void walk_chain(const std::vector<Link>& links, int first, int count, const std::string& what, Notes& notes,
                Visit visit) {
    int link = first;
    std::set<int> passed;
    for (int k = 0; k < count; ++k) {
        if (link >= static_cast<int>(links.size())) break;  // noted by validate_catalog
        if (!passed.insert(link).second) {
            notes.push_back(what + " runs in a loop");
            break;
        }
        const Link& l = links[static_cast<std::size_t>(link)];
        link = l.next;
        visit(l, k);
    }
}

// Sets, from the owner-of chains, matched with the member-of chains.
Sets find_sets(const format::Catalog& c, const std::vector<std::string>& names, Notes& notes) {
    const int types = static_cast<int>(c.record_types.size());
    Sets sets;
    std::map<std::pair<int, int>, std::size_t> by_pair;
    for (int o = 0; o < types; ++o) {
        const auto& r = c.record_types[static_cast<std::size_t>(o)];
        walk_chain(c.owner_of, r.owner_of_first, r.owner_of_count, "the owner-of chain of " + names[o], notes,
                   [&](const format::OwnerOfLink& l, int k) {
                       if (l.member_type >= types) return;
                       if (by_pair.count({o, l.member_type})) {
                           notes.push_back("a second set " + names[o] + " -> " + names[l.member_type] +
                                           " cannot be reached by the engine; the text does not carry it");
                           return;
                       }
                       by_pair[{o, l.member_type}] = sets.found.size();
                       sets.found.push_back({o, l.member_type, k, -1, &l});
                   });
    }
    sets.member_chains.resize(static_cast<std::size_t>(types));
    for (int m = 0; m < types; ++m) {
        const auto& r = c.record_types[static_cast<std::size_t>(m)];
        walk_chain(c.member_of, r.member_of_first, r.member_of_count, "the member-of chain of " + names[m], notes,
                   [&](const format::MemberOfLink& l, int k) {
                       auto s = by_pair.find({l.owner_type, m});
                       if (s == by_pair.end() || sets.found[s->second].member_ordinal >= 0) {
                           notes.push_back("record type " + names[m] + " is member of a set of " +
                                           (l.owner_type < types ? names[l.owner_type] : std::to_string(l.owner_type)) +
                                           " that the owner's chain does not declare (or declares once only); the "
                                           "text does not carry it");
                           return;
                       }
                       sets.found[s->second].member_ordinal = k;
                       sets.member_chains[static_cast<std::size_t>(m)].push_back(s->second);
                   });
    }
    for (const auto& s : sets.found)
        if (s.member_ordinal < 0)
            notes.push_back("set " + names[s.owner] + " -> " + names[s.member] +
                            " is missing from the member's member-of chain");
    return sets;
}

// The order to print the sets in so that compiling rebuilds every chain as
// it is: each owner's sets in owner-of order, each member's sets in
// member-of order (a topological sort, the lowest ready set first). When
// the chains contradict each other the first set not yet printed breaks the
// tie, and that is noted.
std::vector<std::size_t> declaration_order(const Sets& sets, Notes& notes) {
    const std::size_t n = sets.found.size();
    std::vector<std::vector<std::size_t>> after(n);
    std::vector<int> indegree(n, 0);
    auto edge = [&](std::size_t a, std::size_t b) {
        after[a].push_back(b);
        ++indegree[b];
    };
    for (std::size_t i = 1; i < n; ++i)
        if (sets.found[i].owner == sets.found[i - 1].owner) edge(i - 1, i);
    for (const auto& chain : sets.member_chains)
        for (std::size_t i = 1; i < chain.size(); ++i) edge(chain[i - 1], chain[i]);
    std::set<std::size_t> ready;
    for (std::size_t i = 0; i < n; ++i)
        if (indegree[i] == 0) ready.insert(i);
    std::vector<bool> done(n, false);
    std::vector<std::size_t> order;
    bool noted = false;
    for (std::size_t round = 0; round < n; ++round) {
        std::size_t pick = n;
        if (!ready.empty()) {
            pick = *ready.begin();
            ready.erase(ready.begin());
        } else {
            if (!noted)
                notes.push_back("the member-of chains list sets in an order that no declaration order "
                                "rebuilds; compiling the text changes the slot layout of some member types");
            noted = true;
            for (std::size_t i = 0; i < n && pick == n; ++i)
                if (!done[i]) pick = i;
        }
        done[pick] = true;
        order.push_back(pick);
        for (std::size_t b : after[pick])
            if (--indegree[b] == 0 && !done[b]) ready.insert(b);
    }
    return order;
}

// The fields of a record type that lie inside the field table.
struct FieldRange {
    int first = 0, count = 0;
};

FieldRange fields_of(const format::Catalog& c, int t, const std::string& name, Notes& notes) {
    const int field_total = static_cast<int>(c.fields.size());
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    FieldRange range{r.first_field, r.field_count};
    if (range.first > field_total) range.first = field_total;
    if (range.first + range.count > field_total) {
        notes.push_back("record type " + name + ": only " + std::to_string(field_total - range.first) + " of its " +
                        std::to_string(range.count) + " fields lie inside the field table");
        range.count = field_total - range.first;
    }
    return range;
}

// The columns of a record type's field lines.
struct FieldLayout {
    std::size_t name_width = 0, type_width = 0;
    bool automatic_keys = true;  // key numbers 0, 1, ... in field order: not printed
};

FieldLayout layout_of(const format::Catalog& c, FieldRange range) {
    FieldLayout layout;
    int next_key = 0;
    for (int i = 0; i < range.count; ++i) {
        const auto& f = c.fields[static_cast<std::size_t>(range.first + i)];
        layout.name_width = std::max(layout.name_width, name_text(field_name(f)).size());
        layout.type_width = std::max(layout.type_width, type_text(f.type, f.length).size());
        if (f.flags & format::kFieldIsKey) {
            if (f.key_number != next_key) layout.automatic_keys = false;
            ++next_key;
        }
    }
    return layout;
}

std::string field_line(const format::FieldEntry& f, const FieldLayout& layout) {
    const std::string name = name_text(field_name(f));
    const std::string type = type_text(f.type, f.length);
    std::string line = "    " + name;
    line.append(layout.name_width - name.size() + 2, ' ');
    line += type;
    if (f.flags & format::kFieldIsKey) {
        line.append(layout.type_width - type.size() + 2, ' ');
        line += "key";
        if (!layout.automatic_keys) line += " " + std::to_string(f.key_number);
    }
    return line + "\n";
}

// What a field holds that the text cannot carry or the compiler refuses.
void note_field(const format::FieldEntry& f, const std::string& record, Notes& notes) {
    const std::string where = "field " + record + "." + field_name(f);
    if (!schema::known_code(f.type))
        notes.push_back(where + " has the unknown type code " + type_text(f.type, f.length).substr(0, 4) +
                        ", which the compiler refuses");
    if (!(f.flags & format::kFieldIsKey) && f.key_number != 0)
        notes.push_back(where + " is not a key but carries key number " + std::to_string(f.key_number) +
                        "; the text does not carry it");
    if (f.flags & ~format::kFieldIsKey)
        notes.push_back(where + " has flag bits beyond the key flag; the text does not carry them");
}

std::string record_text(const format::Catalog& c, int t, const std::string& name, Notes& notes) {
    const FieldRange range = fields_of(c, t, name, notes);
    const FieldLayout layout = layout_of(c, range);
    std::string text = "\nrecord " + name_text(name) + " {\n";
    long sum = 0;
    for (int i = 0; i < range.count; ++i) {
        const auto& f = c.fields[static_cast<std::size_t>(range.first + i)];
        sum += f.length;
        text += field_line(f, layout);
        note_field(f, name, notes);
    }
    text += "}\n";
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    if (sum != r.data_length)
        notes.push_back("record type " + name + " has a data length of " + std::to_string(r.data_length) +
                        " bytes but fields of " + std::to_string(sum) +
                        "; compiling the text makes it the sum of its fields");
    return text;
}

std::string set_line(const format::Catalog& c, const FoundSet& s, const std::vector<std::string>& names,
                     Notes& notes) {
    const int field_total = static_cast<int>(c.fields.size());
    const std::string set = names[s.owner] + " -> " + names[s.member];
    std::string line = "set " + name_text(names[s.owner]) + " -> " + name_text(names[s.member]);
    const auto& m = c.record_types[static_cast<std::size_t>(s.member)];
    if (s.link->flags & format::kSetOrdered) {
        if (s.link->order_field < m.field_count && m.first_field + s.link->order_field < field_total)
            line += " order " + name_text(field_name(c.fields[m.first_field + s.link->order_field]));
        else
            line += " order \"?\"";
    } else if (s.link->order_field != 0) {
        notes.push_back("set " + set + " is not ordered but names an order field; the text does not carry it");
    }
    if (s.link->flags & ~format::kSetOrdered)
        notes.push_back("set " + set + " has flag bits beyond the order flag; the text does not carry them");
    return line + "\n";
}

// The part of a dictionary image that byte `at` lies in, for a note.
std::string place_of(const format::Catalog& c, const format::DictionaryCounts& n, std::size_t at) {
    std::size_t start = format::kDictionaryHeaderSize;
    if (at < start) return "the header";
    struct Part {
        const char* what;
        int count;
        int size;
    };
    const Part parts[] = {{"record type entry", n.record_types, format::kRecordTypeEntrySize},
                          {"member-of link", n.member_of_links, format::kMemberOfLinkSize},
                          {"owner-of link", n.owner_of_links, format::kOwnerOfLinkSize},
                          {"field entry", n.fields, format::kFieldEntrySize}};
    for (const Part& p : parts) {
        const std::size_t end = start + std::size_t(p.count) * std::size_t(p.size);
        if (at < end) {
            const std::size_t i = (at - start) / std::size_t(p.size);
            std::string label = std::string(p.what) + " " + std::to_string(i);
            if (p.size == format::kRecordTypeEntrySize)
                label += " (" + fixed_name(c.record_types[i].name, format::kNameSize) + ")";
            else if (p.size == format::kFieldEntrySize)
                label += " (" + field_name(c.fields[i]) + ")";
            return label + ", its byte " + std::to_string((at - start) % std::size_t(p.size));
        }
        start = end;
    }
    return "past the field entries";
}

// Compiles the printed text again and notes, exactly, every byte of the
// dictionary that the result does not give back (or why the text does not
// compile), so that the notes hold whatever the other notes leave out.
void note_round_trip(const format::Catalog& c, const std::string& text, Notes& notes) {
    std::vector<std::uint8_t> again;
    std::vector<SchemaError> errors;
    if (!compile_schema(text, again, errors)) {
        std::string list;
        for (const SchemaError& e : errors)
            list += (list.empty() ? "" : "; ") + ("line " + std::to_string(e.line) + ": " + e.message);
        notes.push_back("the text does not compile as it is (" + list + ")");
        return;
    }
    const std::vector<std::uint8_t> old = format::encode_dictionary(c);
    const format::DictionaryCounts was = format::dictionary_counts(c);
    const format::DictionaryCounts now = format::dictionary_counts(again.data());
    if (was.record_types != now.record_types || was.member_of_links != now.member_of_links ||
        was.owner_of_links != now.owner_of_links || was.fields != now.fields) {
        notes.push_back("compiling the text gives " + std::to_string(now.record_types) + " record types, " +
                        std::to_string(now.member_of_links) + " member-of links, " +
                        std::to_string(now.owner_of_links) + " owner-of links and " + std::to_string(now.fields) +
                        " field entries where the dictionary has " + std::to_string(was.record_types) + ", " +
                        std::to_string(was.member_of_links) + ", " + std::to_string(was.owner_of_links) + " and " +
                        std::to_string(was.fields) + ": the file is laid out anew from its byte 96 on");
        return;
    }
    for (std::size_t i = 0; i < old.size() && i < again.size(); ++i) {
        if (old[i] == again[i]) continue;
        std::size_t j = i;
        const std::string place = place_of(c, was, i);
        while (j + 1 < old.size() && old[j + 1] != again[j + 1] &&
               place_of(c, was, j + 1).substr(0, place.rfind(", its byte")) == place.substr(0, place.rfind(", its byte")))
            ++j;
        notes.push_back("compiling the text changes " +
                        (j == i ? "byte " + std::to_string(i) : "bytes " + std::to_string(i) + " to " + std::to_string(j)) +
                        " of the file (" + place + (j == i ? "" : " on") + ")");
        i = j;
    }
}

}  // namespace

std::string print_schema(const format::Catalog& c, std::vector<std::string>& notes) {
    notes.clear();
    note_dictionary(c, notes);
    const std::vector<std::string> names = record_type_names(c, notes);
    const Sets sets = find_sets(c, names, notes);
    const std::vector<std::size_t> order = declaration_order(sets, notes);

    std::string body = "prefix " + quoted(c.file_prefix) + "\n";
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) body += record_text(c, t, names[t], notes);
    if (!order.empty()) body += "\n";
    for (std::size_t i : order) body += set_line(c, sets.found[i], names, notes);

    note_round_trip(c, body, notes);
    std::string head;
    for (const auto& n : notes) head += "# note: " + n + "\n";
    if (!head.empty()) head += "\n";
    return head + body;
}

}  // namespace tools
