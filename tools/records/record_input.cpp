// Reading and checking the JSON Lines input: each line's record, then the
// owner references resolved once the whole input is read.
#include "tools/records/record_input.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "format/bytes.h"
#include "tools/cli/options.h"
#include "tools/records/field_types.h"
#include "tools/records/key_choice.h"
#include "tools/records/field_values.h"
#include "tools/records/json.h"

namespace tools {

using format::Catalog;
using format::FieldEntry;

// Turns JSON Lines text into a LoadPlan that holds, by type, the packed bytes of each record and
// the positions of its owners. A line goes to fast_line first and, if that declines it, to
// read_line, which accepts every valid form and words the errors. References are only gathered in
// Refs on the way, because an owner may stand below its member; resolve turns them into positions
// at the end. read_append_input does all this for a whole text, while LoadInputReader takes line
// after line and needs finish after the last. The names, offsets and owner types from type_infos
// serve every step.
std::vector<TypeInfo> type_infos(const Catalog& c) {
    std::vector<TypeInfo> out(c.record_types.size());
    for (std::size_t t = 0; t < out.size(); ++t) {
        const auto& r = c.record_types[t];
        TypeInfo& ti = out[t];
        ti.name = record_type_name(c, static_cast<int>(t));
        int offset = 0;
        for (int i = 0; i < r.field_count; ++i) {
            const FieldEntry& f = c.fields[static_cast<std::size_t>(r.first_field + i)];
            // Fields lie packed in dictionary order, so lengths 2, 4 and 1 give offsets 0, 2 and
            // 6.
            ti.offsets.push_back(offset);
            ti.field.emplace(field_name_of(f), i);
            // Only the first key field is noted, since owners are found by that one. A type
            // without any keeps a negative index, and its records can be named by "nth" alone.
            if (ti.first_key < 0 && (f.flags & format::kFieldIsKey)) ti.first_key = i;
            offset += f.length;
        }
        // The index in owner_types is the member-of ordinal, which also numbers a record's owner
        // positions.
        for (int link : format::member_of_chain(c, static_cast<int>(t)))
            ti.owner_types.push_back(c.member_of[static_cast<std::size_t>(link)].owner_type);
    }
    return out;
}


// Must come before the first add: the record length and the number of records in a piece decide
// where each record lies.
void TypeRecords::shape(std::size_t data_length, std::size_t members) {
    length_ = data_length;
    members_ = members;
    // Pieces large enough that the allocator maps each on its own: a piece
    // takes memory only as records fill it, and gives it back when freed.
    constexpr std::size_t kChunk = std::size_t(33) << 20;
    // Records of 100 bytes go 346030 to a piece. The test keeps a length of 0 from being divided
    // by, and max gives a record longer than kChunk a piece to itself.
    per_chunk_ = length_ == 0 ? kChunk : std::max<std::size_t>(1, kChunk / length_);
}

// Returns the zeroed bytes of a new last record. The pointer stays good while further records are
// added, since a growing chunks_ moves only the pointers to the pieces, not the pieces.
std::uint8_t* TypeRecords::add(int line) {
    const std::size_t i = lines_.size();
    // A new piece is due when the earlier ones are exactly full: with 4 records to a piece, record
    // 4 opens the second.
    if (i % per_chunk_ == 0) {
        // Room is made before the piece is allocated, so emplace_back cannot fail while growing
        // and lose the raw pointer it was handed.
        if (chunks_.size() == chunks_.capacity()) chunks_.reserve(chunks_.size() * 2 + 8);
        chunks_.emplace_back(new std::uint8_t[per_chunk_ * length_]);  // untouched until used
    }
    lines_.push_back(line);
    // Each record gets members_ entries, -1 meaning no owner, so those of record i begin at i *
    // members_.
    owners_.insert(owners_.end(), members_, -1);
    std::uint8_t* at = chunks_.back().get() + (i % per_chunk_) * length_;
    // The piece comes uninitialized and may hold bytes of a dropped line. fast_value writes only
    // the characters of a text and relies on the zeros after them.
    std::memset(at, 0, length_);
    return at;
}

// Undoes the latest add and needs at least one record to be there.
void TypeRecords::drop_last() {
    lines_.pop_back();
    owners_.resize(owners_.size() - members_);
    // A count that is now a multiple of per_chunk_ means the last piece held just the dropped
    // record. With 4 to a piece, going from 5 records to 4 frees the second; keeping it would make
    // the next add open one too many.
    if (lines_.size() % per_chunk_ == 0) chunks_.pop_back();
}

void TypeRecords::push_back(const LoadRecord& r) {
    // The first record sets the shape if none was given before.
    if (empty() && chunks_.empty() && length_ == 0 && members_ == 0) shape(r.data.size(), r.owner.size());
    std::uint8_t* at = add(r.line);
    // Once the shape is set, a longer record is cut to length_ and a shorter one keeps zeros at
    // its end.
    std::memcpy(at, r.data.data(), std::min(length_, r.data.size()));
    for (std::size_t k = 0; k < std::min(members_, r.owner.size()); ++k) set_owner(size() - 1, k, r.owner[k]);
}

void TypeRecords::release_owners() {
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<std::int32_t>().swap(owners_);
    members_ = 0;
}

void TypeRecords::release() {
    std::vector<std::unique_ptr<std::uint8_t[]>>().swap(chunks_);
    std::vector<std::int32_t>().swap(lines_);
    release_owners();
}

namespace {

using json::Value;

// An owner reference as read, resolved after the whole input is read; its
// line is the member's.
struct Ref {
    std::uint32_t pos = 0;  // the member's position in its type
    std::uint16_t type = 0;  // the member's type
    std::uint16_t ordinal = 0;  // member-of ordinal
    // Kept so that resolve can still point at the reference when its line is long gone.
    std::int32_t column = 0;
    std::int32_t nth = 0;  // 0: not given
    // An offset rather than a pointer, because `keys` may move its bytes as it grows.
    std::uint64_t key_at = kNoKey;  // of its key value in Refs::keys
    // All bits set, since 0 is a real offset, that of the first key value.
    static constexpr std::uint64_t kNoKey = ~std::uint64_t(0);
};

// The references read so far, their key values one after the other.
struct Refs {
    std::deque<Ref> list;
    std::vector<std::uint8_t> keys;
    // Only for a reference that has a key value, that is, whose key_at is not kNoKey.
    const std::uint8_t* key(const Ref& r) const { return keys.data() + r.key_at; }
    // Appends `length` zero bytes and ties them to the reference. The returned pointer must be
    // filled before the next call, which may move the buffer.
    std::uint8_t* new_key(Ref& r, std::size_t length) {
        r.key_at = keys.size();
        keys.insert(keys.end(), length, 0);
        return keys.data() + r.key_at;
    }
};

int owner_type_of(const std::vector<TypeInfo>& info, const Ref& r) {
    return info[r.type].owner_types[r.ordinal];
}

bool fail(LoadError& e, int line, int column, std::string message) {
    e = {line, column, std::move(message)};
    return false;
}

// Takes either a bare key value or an object with "key", "nth" or both. The caller sets type and
// ordinal in `ref` first, because the owner type, and with it the field the key is decoded as,
// follows from them.
bool read_ref(const Catalog& c, const std::vector<TypeInfo>& info, const Value& v, Ref& ref, Refs& refs, int line,
              CodePage cp, LoadError& e) {
    const int owner_type = owner_type_of(info, ref);
    const TypeInfo& owner = info[static_cast<std::size_t>(owner_type)];
    const Value* key = &v;
    const Value* nth = nullptr;
    if (v.kind == Value::Kind::object) {
        key = nullptr;
        for (const auto& [name, member] : v.members) {
            if (name == "key") key = &member;
            else if (name == "nth") nth = &member;
            else
                return fail(e, line, member.column,
                            "unknown member \"" + name + "\" in an owner reference; it has \"key\" and \"nth\"");
        }
        if (!key && !nth) return fail(e, line, v.column, "an owner reference needs \"key\" or \"nth\"");
    }
    if (nth) {
        // Only digits pass, at most 9 of them, so the largest value is 999999999: it fits the 32
        // bits of `nth`, and std::stol has nothing to throw about.
        if (nth->kind != Value::Kind::number || nth->text.find_first_of(".eE-") != std::string::npos ||
            nth->text == "0" || nth->text.size() > 9)
            return fail(e, line, nth->column, "\"nth\" is a whole number from 1");
        ref.nth = static_cast<std::int32_t>(std::stol(nth->text));
    }
    if (key) {
        if (owner.first_key < 0)
            return fail(e, line, key->column,
                        owner.name + " has no key field to find the owner by; give {\"nth\":N} instead");
        const FieldEntry& f = format::field_at(c, owner_type, owner.first_key);
        // Stored in the same form as the owner's own key field, so that resolve can compare the
        // two through match_key.
        std::uint8_t* value = refs.new_key(ref, f.length);
        std::string why;
        int at = 0;
        // `at` is the column decode_value found fault with; while it is 0, the column of the whole
        // value is reported.
        if (!decode_value(f, *key, value, why, cp, &at))
            return fail(e, line, at ? at : key->column, "owner " + owner.name + " by " + field_name_of(f) + ": " + why);
    }
    return true;
}

// The common line, as kvdump writes it, read without building its JSON
// value: {"type":T,"fields":{...},"owners":{...}} in that order, without
// blanks, every text plain printable ASCII without escapes, every number a
// plain whole number, every owner named by the text of its first key. The
// record and references are those the full reading gives; any other line
// (an error included) is left to it: false, with nothing added.
class FastLine {
public:
    explicit FastLine(std::string_view s) : s_(s) {}
    // A mismatch leaves the cursor where it was, which lets a caller try something else at the
    // same place, as is done for the optional owners. After a failed string or integer the cursor
    // may have moved, so the line has to be given up.
    bool literal(std::string_view t) {
        if (s_.substr(i_, t.size()) != t) return false;
        i_ += t.size();
        return true;
    }
    // A string of plain printable ASCII; the column of its quote in `column`.
    bool string(std::string_view& out, int& column) {
        // On success `out` points into the line itself and lasts no longer than the line's text.
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        column = static_cast<int>(i_) + 1;
        const std::size_t start = ++i_;
        while (i_ < s_.size()) {
            const auto ch = static_cast<unsigned char>(s_[i_]);
            if (ch == '"') {
                out = s_.substr(start, i_ - start);
                ++i_;
                return true;
            }
            // Escapes and bytes outside printable ASCII need decoding, which is left to the full
            // reading.
            if (ch < 0x20 || ch > 0x7E || ch == '\\') return false;
            ++i_;
        }
        return false;
    }
    // A whole number: -?(0|[1-9][0-9]*), at most 18 digits, not -0.
    bool integer(long long& out) {
        bool negative = false;
        if (i_ < s_.size() && s_[i_] == '-') {
            negative = true;
            ++i_;
        }
        const std::size_t digits = i_;
        long long x = 0;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') x = x * 10 + (s_[i_++] - '0');
        const std::size_t n = i_ - digits;
        if (n == 0 || n > 18 || (n > 1 && s_[digits] == '0')) return false;
        // Without this test "1.5" would be taken as 1, with the rest of the number still ahead.
        if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
        if (negative && x == 0) return false;
        out = negative ? -x : x;
        return true;
    }
    bool at_end() const { return i_ == s_.size(); }
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// A value of field f, written into `out` (zeroed), as decode_value would.
bool fast_value(const FieldEntry& f, FastLine& in, std::uint8_t* out) {
    const ValueForm form = value_form(f);
    if (form == ValueForm::text) {
        std::string_view text;
        int column = 0;
        // Text as long as the field is accepted; a longer one declines the line, so that the full
        // reading deals with it.
        if (!in.string(text, column) || text.size() > f.length) return false;
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        return true;
    }
    long long x = 0;
    // Reads the number into x as well as testing it, so each case below can store x once this
    // holds.
    auto in_range = [&](long long lo, long long hi) { return in.integer(x) && x >= lo && x <= hi; };
    switch (form) {
        case ValueForm::i8: if (!in_range(-128, 127)) return false; out[0] = static_cast<std::uint8_t>(x); return true;
        case ValueForm::u8: if (!in_range(0, 255)) return false; out[0] = static_cast<std::uint8_t>(x); return true;
        case ValueForm::i16:
            if (!in_range(-32768, 32767)) return false;
            // The cast keeps the two's complement bits: -1 is stored as 65535.
            format::put16(out, static_cast<std::uint16_t>(x));
            return true;
        case ValueForm::u16:
            if (!in_range(0, 65535)) return false;
            format::put16(out, static_cast<std::uint16_t>(x));
            return true;
        case ValueForm::i32:
            if (!in_range(-2147483648LL, 2147483647LL)) return false;
            format::put32(out, static_cast<std::uint32_t>(x));
            return true;
        case ValueForm::u32:
            if (!in_range(0, 4294967295LL)) return false;
            format::put32(out, static_cast<std::uint32_t>(x));
            return true;
        // Any other form declines the line and is left to decode_value.
        default: return false;
    }
}

// `t` must come in as -1 and tells fast_line what to undo: after a false return, a value from 0 up
// means that a record of that type was added and has to be dropped.
bool fast_line_in(const Catalog& c, const std::vector<TypeInfo>& info, std::string_view text, int line,
                  LoadPlan& plan, Refs& refs, int& t) {
    FastLine in(text);
    std::string_view name;
    int column = 0;
    if (!in.literal("{\"type\":") || !in.string(name, column)) return false;
    for (std::size_t i = 0; i < info.size() && t < 0; ++i)
        if (info[i].name == name) t = static_cast<int>(i);
    if (t < 0) return false;
    const TypeInfo& ti = info[static_cast<std::size_t>(t)];
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    // `seen` and `named` below are masks of 64 bits, so a type with more fields or owners is left
    // to the full reading. No record has been added yet, hence the reset of `t`.
    if (r.field_count > 64 || ti.owner_types.size() > 64 || !in.literal(",\"fields\":{")) {
        t = -1;
        return false;
    }
    TypeRecords& records = plan.by_type[static_cast<std::size_t>(t)];
    // Added before its fields are known, so that values are written straight to their final place.
    std::uint8_t* data = records.add(line);
    std::uint64_t seen = 0;
    for (int k = 0; k < r.field_count; ++k) {
        if (k > 0 && !in.literal(",")) return false;
        if (!in.string(name, column) || !in.literal(":")) return false;
        auto f = ti.field.find(std::string(name));
        // An unknown or repeated name declines the line. As the loop reads exactly field_count
        // names, all known and all different, no field can be missing once it ends, in whatever
        // order they came.
        if (f == ti.field.end() || (seen >> f->second & 1u)) return false;
        seen |= std::uint64_t(1) << f->second;
        if (!fast_value(format::field_at(c, t, f->second), in, data + ti.offsets[static_cast<std::size_t>(f->second)]))
            return false;
    }
    if (!in.literal("}")) return false;
    // The owners part may be absent; the cursor then still stands at the closing brace tested
    // last.
    if (in.literal(",\"owners\":{")) {
        std::uint64_t named = 0;
        // An empty owners object ends the loop at once. At the end of the text peek gives a zero
        // character, and the reads inside then fail.
        for (bool first = true; in.peek() != '}'; first = false) {
            if (!first && !in.literal(",")) return false;
            if (!in.string(name, column) || !in.literal(":")) return false;
            int ordinal = -1;
            for (std::size_t k = 0; k < ti.owner_types.size(); ++k)
                if (info[static_cast<std::size_t>(ti.owner_types[k])].name == name) {
                    ordinal = static_cast<int>(k);
                    break;
                }
            if (ordinal < 0 || (named >> ordinal & 1u)) return false;
            named |= std::uint64_t(1) << ordinal;
            Ref ref;
            ref.type = static_cast<std::uint16_t>(t);
            // The record is in the list already, so its position is size() - 1; read_line adds its
            // record later and uses size().
            ref.pos = static_cast<std::uint32_t>(records.size() - 1);
            ref.ordinal = static_cast<std::uint16_t>(ordinal);
            const int owner_type = ti.owner_types[static_cast<std::size_t>(ordinal)];
            const TypeInfo& owner = info[static_cast<std::size_t>(owner_type)];
            // A reference written as an object or a number is left to read_ref.
            if (owner.first_key < 0 || in.peek() != '"') return false;
            const FieldEntry& f = format::field_at(c, owner_type, owner.first_key);
            if (value_form(f) != ValueForm::text) return false;
            std::string_view key;
            int at = 0;
            if (!in.string(key, at) || key.size() > f.length) return false;
            ref.column = at;
            // The bytes after a shorter key stay zero, as they do in a stored text field.
            std::uint8_t* stored = refs.new_key(ref, f.length);
            if (!key.empty()) std::memcpy(stored, key.data(), key.size());
            refs.list.push_back(ref);
        }
        if (!in.literal("}")) return false;
    }
    // Anything after the closing brace, even a blank, declines the line.
    return in.literal("}") && in.at_end();
}

bool fast_line(const Catalog& c, const std::vector<TypeInfo>& info, std::string_view text, int line, LoadPlan& plan,
               Refs& refs) {
    // Noted so that a declined line can be taken back in full; references left behind would be
    // resolved a second time beside those read_line adds.
    const std::size_t refs_before = refs.list.size(), keys_before = refs.keys.size();
    int t = -1;
    if (fast_line_in(c, info, text, line, plan, refs, t)) {
        ++plan.records;
        return true;
    }
    // Nothing of the line kept: the full reading takes it.
    if (t >= 0) plan.by_type[static_cast<std::size_t>(t)].drop_last();
    refs.list.resize(refs_before);
    refs.keys.resize(keys_before);
    return false;
}

// The first fault found ends the line and, through the callers, the whole reading. The record is
// added only after every check, so a faulty line leaves none behind.
bool read_line(const Catalog& c, const std::vector<TypeInfo>& info, std::string_view text, int line, LoadPlan& plan,
               Refs& refs, CodePage cp, LoadError& e) {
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
    // A record of the type's only once the line is good.
    std::vector<std::uint8_t> data(r.data_length, 0);
    std::vector<bool> seen(static_cast<std::size_t>(r.field_count), false);
    for (const auto& [name, value] : fields->members) {
        auto f = ti.field.find(name);
        if (f == ti.field.end()) return fail(e, line, value.column, no_such_field(c, t, name));
        // Noted by index, so the check after the loop can find the fields the line left out.
        seen[static_cast<std::size_t>(f->second)] = true;
        const FieldEntry& fe = format::field_at(c, t, f->second);
        int at = 0;
        if (!decode_value(fe, value, data.data() + ti.offsets[static_cast<std::size_t>(f->second)], why, cp, &at))
            return fail(e, line, at ? at : value.column,
                        "field " + name + " (" + type_text(fe.type, fe.length) + "): " + why);
    }
    // Every missing field at once, so that one run shows what to add.
    std::vector<std::string> missing;
    for (int i = 0; i < r.field_count; ++i)
        if (!seen[static_cast<std::size_t>(i)]) missing.push_back(field_name_of(format::field_at(c, t, i)));
    // With A, B and C of type T missing, the message reads: field "A" of T is missing, and so are
    // "B", "C".
    if (!missing.empty()) {
        std::string more;
        for (std::size_t i = 1; i < missing.size(); ++i) more += (i > 1 ? ", \"" : "\"") + missing[i] + "\"";
        return fail(e, line, fields->column,
                    "field \"" + missing[0] + "\" of " + ti.name + " is missing" +
                        (more.empty() ? "" : ", and so " + std::string(missing.size() == 2 ? "is " : "are ") + more));
    }

    TypeRecords& records = plan.by_type[static_cast<std::size_t>(t)];
    if (owners) {
        if (owners->kind != Value::Kind::object) return fail(e, line, owners->column, "\"owners\" is an object");
        for (const auto& [name, value] : owners->members) {
            int ordinal = -1;
            for (std::size_t k = 0; k < ti.owner_types.size(); ++k)
                if (info[static_cast<std::size_t>(ti.owner_types[k])].name == name) {
                    ordinal = static_cast<int>(k);
                    break;
                }
            if (ordinal < 0)
                return fail(e, line, value.column, ti.name + " is not a member of a set owned by \"" + name + "\"");
            Ref ref;
            ref.type = static_cast<std::uint16_t>(t);
            // The record is added only after its owners are read, so its position will be the
            // present size.
            ref.pos = static_cast<std::uint32_t>(records.size());
            ref.ordinal = static_cast<std::uint16_t>(ordinal);
            ref.column = value.column;
            if (!read_ref(c, info, value, ref, refs, line, cp, e)) return false;
            refs.list.push_back(ref);
        }
    }
    // The sizes agree because start_plan shaped the list with the same data_length.
    std::memcpy(records.add(line), data.data(), data.size());
    ++plan.records;
    return true;
}

// Owner positions count the records already in the database (`existing`,
// by type, in slot order) first and then the records of the file.
bool resolve(const Catalog& c, const std::vector<TypeInfo>& info, const Refs& refs,
             const ExistingRecords& existing, LoadPlan& plan, CodePage cp, LoadError& e) {
    // For each owner type, the positions of its records with a first key
    // value some reference names (only those: an append names a few of many).
    std::map<int, std::unordered_map<std::string, std::vector<long>>> groups;
    // Each type's count is asked for once and kept, as the answer may cost reading a file.
    std::map<int, long> counts;
    auto count_of = [&](int t) {
        auto [it, added] = counts.try_emplace(t, 0);
        if (added) it->second = existing.count(t);
        return it->second;
    };
    std::vector<long> found;
    // First pass: enters every key value some reference names and fetches its positions in the
    // database. References by "nth" alone need no lookup.
    for (const Ref& ref : refs.list) {
        const int owner_type = owner_type_of(info, ref);
        if (ref.key_at == Ref::kNoKey || info[static_cast<std::size_t>(owner_type)].first_key < 0) continue;
        const FieldEntry& f = format::field_at(c, owner_type, info[static_cast<std::size_t>(owner_type)].first_key);
        auto [it, added] = groups[owner_type].try_emplace(match_key(f, refs.key(ref)));
        // A value already entered is not looked up twice. For a type without records in the
        // database the entry stays empty, but it must exist, since the next pass collects only
        // values that have one.
        if (!added || count_of(owner_type) == 0) continue;
        if (!existing.matches(owner_type, refs.key(ref), found))
            return fail(e, 0, 0, "the records of " + info[static_cast<std::size_t>(owner_type)].name + " cannot be read");
        it->second = found;
    }
    for (auto& [type, g] : groups) {
        const int k = info[static_cast<std::size_t>(type)].first_key;
        const FieldEntry& f = format::field_at(c, type, k);
        const int at = info[static_cast<std::size_t>(type)].offsets[static_cast<std::size_t>(k)];
        const long before = count_of(type);
        const auto& owners = plan.by_type[static_cast<std::size_t>(type)];
        // Second pass: adds the file's own records behind those of the database. With 5 old
        // records the file's third (i = 2) gets position 7, so each list stays in ascending order
        // and "nth" counts the database's matches first.
        for (std::size_t i = 0; i < owners.size(); ++i)
            if (auto it = g.find(match_key(f, owners.data_of(i) + at)); it != g.end())
                it->second.push_back(before + static_cast<long>(i));
    }
    // Third pass, in the order the references were read, so the error reported is the earliest
    // one.
    for (const Ref& ref : refs.list) {
        const int owner_type = owner_type_of(info, ref);
        const TypeInfo& owner = info[static_cast<std::size_t>(owner_type)];
        const long old_count = count_of(owner_type);
        const long count = old_count + static_cast<long>(plan.by_type[static_cast<std::size_t>(owner_type)].size());
        TypeRecords& members = plan.by_type[ref.type];
        const int line = members.line_of(ref.pos);
        long found = -1;
        // Without a key, "nth" counts all records of the type: with 5 in the database, 6 means the
        // first of the file, at position 5.
        if (ref.key_at == Ref::kNoKey) {
            if (ref.nth > count)
                return fail(e, line, ref.column,
                            "there is no record " + std::to_string(ref.nth) + " of " + owner.name +
                                (old_count ? " (the database and the file have " : " (the file has ") +
                                std::to_string(count) + ")");
            found = ref.nth - 1;
        } else {
            const FieldEntry& f = format::field_at(c, owner_type, owner.first_key);
            std::string shown;
            append_value(shown, f, refs.key(ref), cp);
            auto& g = groups[owner_type];
            auto it = g.find(match_key(f, refs.key(ref)));
            const long matches = it == g.end() ? 0 : static_cast<long>(it->second.size());
            if (matches == 0)
                return fail(e, line, ref.column,
                            "no record of " + owner.name + " has " + field_name_of(f) + " " + shown);
            // Several matches without "nth" are an error rather than a silent choice of the first.
            if (ref.nth == 0 && matches > 1)
                return fail(e, line, ref.column,
                            std::to_string(matches) + " records of " + owner.name + " have " + field_name_of(f) + " " +
                                shown + "; say which with {\"key\":" + shown + ",\"nth\":N}");
            if (ref.nth > matches)
                return fail(e, line, ref.column,
                            "only " + std::to_string(matches) + (matches == 1 ? " record of " : " records of ") +
                                owner.name + (matches == 1 ? " has " : " have ") +
                                field_name_of(f) + " " + shown);
            // Here "nth" counts among the matches only: for positions 3 and 7, "nth" 2 gives 7.
            // When it was not given, exactly one match is left.
            found = it->second[static_cast<std::size_t>(ref.nth == 0 ? 0 : ref.nth - 1)];
        }
        members.set_owner(ref.pos, ref.ordinal, static_cast<std::int32_t>(found));
    }
    return true;
}

// An empty plan of the catalog's record types.
void start_plan(const Catalog& c, LoadPlan& plan) {
    // Whatever the plan held is dropped. Each list is shaped here, before any line is read, as add
    // depends on it.
    plan = LoadPlan{};
    plan.by_type.resize(c.record_types.size());
    for (std::size_t t = 0; t < c.record_types.size(); ++t)
        plan.by_type[t].shape(c.record_types[t].data_length, static_cast<std::size_t>(c.record_types[t].member_of_count));
}

}  // namespace

// With no existing data, owner positions count the records of the file alone.
bool read_load_input(const Catalog& c, std::string_view text, LoadPlan& plan, LoadError& error, CodePage cp) {
    return read_append_input(c, text, ExistingData{}, plan, error, cp);
}

bool read_append_input(const Catalog& c, std::string_view text, const ExistingData& existing, LoadPlan& plan,
                       LoadError& error, CodePage cp) {
    // The records' data given: a scan of the type's records for each value.
    ExistingRecords records;
    records.count = [&](int t) {
        return static_cast<std::size_t>(t) < existing.size() ? static_cast<long>(existing[static_cast<std::size_t>(t)].size())
                                                             : 0L;
    };
    records.matches = [&](int t, const std::uint8_t* key, std::vector<long>& positions) {
        positions.clear();
        const auto& r = c.record_types[static_cast<std::size_t>(t)];
        int at = 0;
        const FieldEntry* f = nullptr;
        // Ends at the first key field, with `at` the sum of the lengths before it, which is that
        // field's offset in the data.
        for (int i = 0; i < r.field_count && !f; ++i) {
            const FieldEntry& fe = c.fields[static_cast<std::size_t>(r.first_field + i)];
            if (fe.flags & format::kFieldIsKey) f = &fe;
            else at += fe.length;
        }
        // A type without a key field has no matches, which is not a failure to read.
        if (!f) return true;
        const std::string want = match_key(*f, key);
        long pos = 0;
        // Indexed without a range check: resolve asks for matches only where the count above is
        // not 0, and that covers a type past the end.
        for (const auto& data : existing[static_cast<std::size_t>(t)]) {
            if (match_key(*f, data.data() + at) == want) positions.push_back(pos);
            ++pos;
        }
        return true;
    };
    return read_append_input(c, text, records, plan, error, cp);
}

bool read_append_input(const Catalog& c, std::string_view text, const ExistingRecords& existing, LoadPlan& plan,
                       LoadError& error, CodePage cp) {
    const std::vector<TypeInfo> info = type_infos(c);
    start_plan(c, plan);
    Refs refs;
    int line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; a text that ends in one yields no extra empty line.
        if (end == std::string_view::npos) end = text.size();
        std::string_view l = text.substr(start, end - start);
        start = end + 1;
        // Blank lines are counted before they are skipped, so that reported line numbers agree
        // with the file.
        ++line;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (l.find_first_not_of(" \t") == std::string_view::npos) continue;
        if (!fast_line(c, info, l, line, plan, refs) && !read_line(c, info, l, line, plan, refs, cp, error)) return false;
    }
    return resolve(c, info, refs, existing, plan, cp, error);
}

struct LoadInputReader::State {
    // The catalog and the plan are held by reference, so both must outlive the reader.
    const Catalog& c;
    LoadPlan& plan;
    CodePage cp;
    std::vector<TypeInfo> info;
    Refs refs;
    int line = 0;
};

LoadInputReader::LoadInputReader(const Catalog& c, LoadPlan& plan, CodePage cp)
    : s_(std::make_unique<State>(State{c, plan, cp, type_infos(c), {}, 0})) {
    start_plan(c, plan);
}

LoadInputReader::~LoadInputReader() = default;

bool LoadInputReader::line(std::string_view l, LoadError& error) {
    // Counts every call, blank lines too, so the caller must hand over each line of the input,
    // without its newline, for the numbers in errors to be right.
    ++s_->line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.find_first_not_of(" \t") == std::string_view::npos) return true;
    return fast_line(s_->c, s_->info, l, s_->line, s_->plan, s_->refs) ||
           read_line(s_->c, s_->info, l, s_->line, s_->plan, s_->refs, s_->cp, error);
}

bool LoadInputReader::finish(LoadError& error) {
    // Stands for an empty database: with a count of 0 for every type, positions begin with the
    // file's own records.
    const ExistingRecords none{[](int) { return 0L; },
                               [](int, const std::uint8_t*, std::vector<long>& positions) {
                                   positions.clear();
                                   return true;
                               }};
    const bool ok = resolve(s_->c, s_->info, s_->refs, none, s_->plan, s_->cp, error);
    // Done whether or not resolving worked: the key values and references have no further use, and
    // the reader may live on.
    s_->refs = Refs{};
    return ok;
}

}  // namespace tools
