// A long seeded randomized run over several record types and both kinds of
// set: adds, updates (with duplicates and letter-case-only changes),
// deletes, connects, disconnects, refused operations (also writes on freed
// slots) and reopening, each mirrored in a simple in-memory model. After
// every step the invariant checker must find nothing, and every read is
// compared with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "format/bytes.h"
#include "engine/db.h"
#include "format/writer/dictionary_writer.h"
#include "support/db_builders.h"
#include "support/engine_fixture.h"

using namespace kvtest;

namespace {

// CLUB (Name 10 key 0, Code short key 1), PERSON (Nick 12 key 0, Age
// unsigned short key 1, Note 6), TASK (Label 8, no keys), TEAM (Title 8
// key 0, Level unsigned char key 1). CLUB/PERSON and TEAM/TASK keep
// insertion order; TEAM/PERSON is ordered by Age, CLUB/TASK by Label.
format::SchemaSpec model_schema() {
    format::SchemaSpec s;
    s.file_prefix = "MD";
    s.records.push_back({"CLUB", {text_field("Name", 10, true, 0), int_field("Code", 0x02, 2, true, 1)}});
    s.records.push_back({"PERSON", {text_field("Nick", 12, true, 0), int_field("Age", 0x82, 2, true, 1),
                                    text_field("Note", 6)}});
    s.records.push_back({"TASK", {text_field("Label", 8)}});
    s.records.push_back({"TEAM", {text_field("Title", 8, true, 0), int_field("Level", 0x81, 1, true, 1)}});
    // PERSON and TASK are each the member type of two sets, one in insertion order and one ordered
    // by a field, so a single record can stand in two chains at once and must leave both before it
    // can be deleted.
    s.sets.push_back({"CLUB", "PERSON", false, ""});
    s.sets.push_back({"TEAM", "PERSON", true, "Age"});
    s.sets.push_back({"TEAM", "TASK", false, ""});
    s.sets.push_back({"CLUB", "TASK", true, "Label"});
    return s;
}

// Twenty keyed record types W00..W19 (Name 120 key 0; W00..W03 also Code
// short key 1) and eight without keys P00..P07: more files than stay open at
// once, and long key entries, so that chains grow many pages and the page
// cache writes back pages of key files the open-file limit has closed.
// W00/W01 keep insertion order, W02/W03 is ordered by Code.
format::SchemaSpec wide_schema() {
    format::SchemaSpec s;
    s.file_prefix = "WD";
    for (int i = 0; i < 20; ++i) {
        // The extra zero keeps the names at three characters: 9 gives W09 and 10 gives W10.
        const std::string n = (i < 10 ? "W0" : "W") + std::to_string(i);
        format::RecordSpec r{n, {text_field("Name", 120, true, 0)}};
        if (i < 4) r.fields.push_back(int_field("Code", 0x02, 2, true, 1));
        s.records.push_back(r);
    }
    for (int i = 0; i < 8; ++i) s.records.push_back({"P0" + std::to_string(i), {text_field("Text", 8)}});
    s.sets.push_back({"W00", "W01", false, ""});
    s.sets.push_back({"W02", "W03", true, "Code"});
    return s;
}

// One field of a record as the model sees it: its type byte and the place of its bytes inside the
// packed record.
struct Field {
    std::string name;
    std::uint8_t type;
    int offset, length;
    bool key;
};

// The model's own ordering of the field types used here.
int model_compare(const Field& f, const std::uint8_t* a, const std::uint8_t* b) {
    // Text is compared without regard to letter case and only up to the first NUL. A field of
    // length 1 with type 0x81 also passes the mask, so the length test sends it on to the numeric
    // part.
    if ((f.type & 0x7F) == 0x01 && f.length > 1) {
        for (int i = 0; i < f.length; ++i) {
            auto fold = [](std::uint8_t c) { return c >= 'a' && c <= 'z' ? std::uint8_t(c - 32) : c; };
            const int x = fold(a[i]), y = fold(b[i]);
            // When a ends first, x is 0 and the result is -y: 0 if b ends here too, negative if b
            // goes on. "Ann" against "ANNA" gives 0 - 'A', so the shorter text sorts first. A
            // field without a NUL ends with the loop.
            if (x == 0 || x != y) return x - y;
        }
        return 0;
    }
    // Both values are widened to long before comparing, so signedness is settled by the type byte:
    // the bytes FF FF are -1 for 0x02 and 65535 for 0x82.
    long x = 0, y = 0;
    switch (f.type) {
        case 0x81: x = a[0]; y = b[0]; break;
        case 0x02: x = std::int16_t(a[0] | a[1] << 8); y = std::int16_t(b[0] | b[1] << 8); break;
        case 0x82: x = a[0] | a[1] << 8; y = b[0] | b[1] << 8; break;
        default: ADD_FAILURE() << "type not modelled";
    }
    return x < y ? -1 : x > y;
}

// The value is a copy, not a view of the live record. After an update that changes only letter
// case or bytes behind the NUL, the entry keeps the old bytes while the record has the new ones.
struct KeyEntry {
    std::uint32_t address;
    Bytes value;  // as it stands in the key entry
};

// The expected state of one record type. Each live record has exactly one entry in every list of
// keys, and a slot number below next_slot is either in live or in free_slots.
struct TypeModel {
    std::string name;
    int length = 0;
    std::vector<Field> fields;
    std::map<std::uint32_t, Bytes> live;
    std::map<int, std::vector<KeyEntry>> keys;  // by field position, in key order
    std::vector<std::uint32_t> free_slots;      // back = head of the chain
    std::uint32_t next_slot = 1;

    // Freed slots are handed out last in, first out. If 3 and then 5 were deleted, the next adds
    // get 5, then 3, and only then next_slot.
    std::uint32_t predicted_address() const { return free_slots.empty() ? next_slot : free_slots.back(); }
};

// The two maps describe the same links from both ends, so connecting and disconnecting must change
// them together. A chain may be present but empty, which means the same as no chain.
struct SetModel {
    std::string owner, member;
    int order_field = -1;  // position in the member's fields; -1: insertion order
    std::map<std::uint32_t, std::vector<std::uint32_t>> chains;  // owner -> members
    std::map<std::uint32_t, std::uint32_t> owner_of;             // member -> owner
};

// Runs random steps against the engine and keeps the model in step with it. The test parameter is
// the seed of the random generator.
class ModelTest : public EngineTest, public ::testing::WithParamInterface<unsigned> {
protected:
    // The schema of the run and the type that comes up most (none: all alike).
    virtual format::SchemaSpec schema_of_run() const { return model_schema(); }
    virtual std::string favourite() const { return "PERSON"; }
    // Percent of steps that are a round of adds, one to every type in a
    // random order, keyed types first (many files' pages dirty in the cache
    // at once, their files closed).
    virtual int round_of_adds() const { return 0; }

    void SetUp() override {
        const format::SchemaSpec schema = schema_of_run();
        open_schema(schema);
        for (const auto& r : schema.records) {
            TypeModel t;
            t.name = r.name;
            for (const auto& f : r.fields) {
                // The length summed so far is the offset of the next field, with no padding. For
                // PERSON this puts Nick at 0, Age at 12 and Note at 14, with a total of 20.
                t.fields.push_back({f.name, f.type, t.length, f.length, f.key});
                t.length += f.length;
            }
            // Naming the map element is enough to create an empty list. The loops over keys rely
            // on it: without it a key would not be visited until it had its first entry.
            for (std::size_t i = 0; i < t.fields.size(); ++i)
                if (t.fields[i].key) t.keys[static_cast<int>(i)];
            types[r.name] = t;
        }
        // The name of the ordering field is turned into its position among the member's fields:
        // Age in PERSON gives 1, Label in TASK gives 0.
        for (const auto& s : schema.sets) {
            SetModel m{s.owner, s.member, -1, {}, {}};
            if (s.ordered)
                for (std::size_t i = 0; i < types[s.member].fields.size(); ++i)
                    if (types[s.member].fields[i].name == s.order_field) m.order_field = static_cast<int>(i);
            sets.push_back(m);
        }
        rng.seed(GetParam());
    }

    // Random helpers.
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }
    // Uses up one draw even for 0 percent, so an added call shifts all the choices that follow it
    // for the same seed.
    bool chance(int percent) { return pick(100) < static_cast<std::uint32_t>(percent); }
    // Picks an element by its position in key order. The map must not be empty.
    template <class Map>
    std::uint32_t any_key(const Map& m) {
        auto it = m.begin();
        std::advance(it, pick(static_cast<std::uint32_t>(m.size())));
        return it->first;
    }
    // Owners are mostly taken from a few, so that chains grow long.
    std::uint32_t some_owner(const TypeModel& t) {
        if (chance(30)) return any_key(t.live);
        auto it = t.live.begin();
        // Seven times in ten the owner is one of the four lowest live addresses, or of fewer if
        // fewer are live.
        std::advance(it, pick(std::min<std::uint32_t>(4, static_cast<std::uint32_t>(t.live.size()))));
        return it->first;
    }

    void random_value(const Field& f, std::uint8_t* at) {
        if ((f.type & 0x7F) == 0x01 && f.length > 1) {
            // A short pool with many case variants makes equal keys frequent, which exercises the
            // order among duplicates.
            static const char* pool[] = {"ann", "Ann", "ANN", "bob", "Bob", "cy", "dee", "DEE", "eve", "zed", "al", "b", ""};
            std::string s = pool[pick(std::size(pool))];
            if (chance(10)) {  // a text that fills the whole field, no NUL
                s.clear();
                for (int i = 0; i < f.length; ++i) s += "abXY"[pick(4)];
            }
            // The field is cleared first so that a short text is followed by NULs. Without that, a
            // text shorter than the field would have no defined end.
            std::memset(at, 0, static_cast<std::size_t>(f.length));
            std::memcpy(at, s.data(), std::min<std::size_t>(s.size(), static_cast<std::size_t>(f.length)));
            // Bytes behind the NUL do not count in comparisons.
            if (s.size() + 1 < static_cast<std::size_t>(f.length) && chance(20)) at[s.size() + 1] = std::uint8_t('q');
            return;
        }
        // Narrow ranges give many duplicates: 0 to 5, -3 to 3 and 0 to 15. The occasional 255 and
        // 65535 would sort first instead of last if they were read as signed.
        switch (f.type) {
            case 0x81: at[0] = chance(10) ? 255 : static_cast<std::uint8_t>(pick(6)); break;
            case 0x02: format::put16(at, static_cast<std::uint16_t>(std::int16_t(pick(7)) - 3)); break;
            case 0x82: format::put16(at, chance(5) ? 0xFFFF : static_cast<std::uint16_t>(pick(16))); break;
        }
    }
    Bytes random_record(const TypeModel& t) {
        Bytes r(static_cast<std::size_t>(t.length));
        for (const Field& f : t.fields) random_value(f, r.data() + f.offset);
        return r;
    }

    // ---- model updates ----
    void model_insert_key(TypeModel& t, int fi, std::uint32_t address, const Bytes& data) {
        const Field& f = t.fields[static_cast<std::size_t>(fi)];
        auto& list = t.keys[fi];
        Bytes value(data.begin() + f.offset, data.begin() + f.offset + f.length);
        // The new entry goes in front of the first strictly greater one, and so behind all its
        // equals. With 5, 5, 7 in the list, another 5 becomes the third entry.
        auto pos = std::find_if(list.begin(), list.end(), [&](const KeyEntry& e) {
            return model_compare(f, value.data(), e.value.data()) < 0;
        });
        list.insert(pos, {address, value});
    }
    void model_remove_key(TypeModel& t, int fi, std::uint32_t address) {
        auto& list = t.keys[fi];
        // The search goes by address, since values may repeat but a record has just one entry per
        // key. A failed assertion here leaves only this helper; run() notices it after the step.
        auto it = std::find_if(list.begin(), list.end(), [&](const KeyEntry& e) { return e.address == address; });
        ASSERT_NE(it, list.end());
        list.erase(it);
    }
    // The pointers lead into the sets vector and stay valid because it does not grow after SetUp.
    std::vector<SetModel*> sets_as_member(const std::string& type) {
        std::vector<SetModel*> out;
        for (auto& s : sets)
            if (s.member == type) out.push_back(&s);
        return out;
    }
    std::vector<SetModel*> sets_as_owner(const std::string& type) {
        std::vector<SetModel*> out;
        for (auto& s : sets)
            if (s.owner == type) out.push_back(&s);
        return out;
    }
    bool linked(const std::string& type, std::uint32_t r) {
        for (SetModel* s : sets_as_member(type))
            if (s->owner_of.count(r)) return true;
        // The size has to be checked as well, because disconnecting the last member leaves an
        // empty chain behind in the map.
        for (SetModel* s : sets_as_owner(type))
            if (s->chains.count(r) && !s->chains[r].empty()) return true;
        return false;
    }

    // ---- steps ----
    void step_add(TypeModel& t) {
        const Bytes data = random_record(t);
        // The address is predicted before the add, while the model's free slots still show the
        // state the engine is about to use.
        const std::uint32_t expected = t.predicted_address();
        ASSERT_EQ(db_record_add(t.name.c_str(), data.data()), RC_OK);
        ASSERT_EQ(current_of(t.name), expected);
        if (t.free_slots.empty())
            ++t.next_slot;
        else
            t.free_slots.pop_back();
        t.live[expected] = data;
        for (auto& [fi, list] : t.keys) model_insert_key(t, fi, expected, data);
        // Every key stands on the new entry: READ_NEXT gives the entry after it.
        if (!t.keys.empty() && chance(30)) {
            auto it = t.keys.begin();
            std::advance(it, pick(static_cast<std::uint32_t>(t.keys.size())));
            const auto& list = it->second;
            auto at = std::find_if(list.begin(), list.end(), [&](const KeyEntry& e) { return e.address == expected; });
            Bytes out(static_cast<std::size_t>(t.length));
            const int rc = db_read_next(t.name.c_str(), t.fields[static_cast<std::size_t>(it->first)].name.c_str(), out.data());
            // The position is checked among equals too: if the new 5 is the third entry in 5, 5,
            // 5, 7, the next read must give the record with 7. The last entry has no successor, so
            // the read must report the end.
            if (at + 1 == list.end()) {
                EXPECT_EQ(rc, RC_END);
            } else {
                ASSERT_EQ(rc, RC_OK);
                EXPECT_EQ(current_of(t.name), (at + 1)->address);
                EXPECT_EQ(out, t.live[(at + 1)->address]);
            }
        }
    }

    // Makes r current, either directly or by finding it through a key.
    void reach(TypeModel& t, std::uint32_t r) {
        if (t.keys.empty() || chance(50)) {
            make_current(t.name, r);
            return;
        }
        // The key with the lowest field position is used. The find lands on the first of the equal
        // entries, so duplicates are walked with READ_NEXT until r comes up.
        const auto& [fi, list] = *t.keys.begin();
        const Field& f = t.fields[static_cast<std::size_t>(fi)];
        const Bytes& data = t.live[r];
        Bytes out(static_cast<std::size_t>(t.length));
        ASSERT_EQ(db_read_find(t.name.c_str(), f.name.c_str(), out.data(), data.data() + f.offset), RC_OK);
        for (int guard = 0; current_of(t.name) != r; ++guard) {
            // Bounds the walk, so that a chain that never leads to r fails the test instead of
            // looping forever.
            ASSERT_LT(guard, 1000);
            ASSERT_EQ(db_read_next(t.name.c_str(), f.name.c_str(), out.data()), RC_OK);
        }
        EXPECT_EQ(out, data);
        (void)list;
    }

    void step_update(TypeModel& t) {
        if (t.live.empty()) return;
        const std::uint32_t r = any_key(t.live);
        reach(t, r);
        Bytes data = random_record(t);
        // A quarter of the updates write the same data, a quarter change letter case only, and the
        // other half keep the random record drawn above.
        const int kind = static_cast<int>(pick(4));
        if (kind == 0) data = t.live[r];  // the same data again
        if (kind == 1) {                  // letter case only
            data = t.live[r];
            // The number fields pass through unchanged: their bytes are 0 to 15 or 0xFD to 0xFF,
            // none of them a letter in the default C locale.
            for (std::uint8_t& c : data)
                if (std::isalpha(c)) c = static_cast<std::uint8_t>(std::islower(c) ? std::toupper(c) : std::tolower(c));
        }
        ASSERT_EQ(db_record_update(t.name.c_str(), data.data()), RC_OK);
        EXPECT_EQ(current_of(t.name), r);
        const Bytes old = t.live[r];
        for (auto& [fi, list] : t.keys) {
            const Field& f = t.fields[static_cast<std::size_t>(fi)];
            // A value that compares equal leaves the entry alone, with its place among duplicates
            // and its old bytes: "Ann" changed to "ANN" moves nothing. Any other value is taken
            // out and put back behind its new equals.
            if (model_compare(f, old.data() + f.offset, data.data() + f.offset) == 0) continue;
            model_remove_key(t, fi, r);
            model_insert_key(t, fi, r, data);
        }
        // No set chain is touched. A member of an ordered set keeps its place even if the ordering
        // field has changed, so such a chain need not be sorted afterwards.
        t.live[r] = data;
    }

    void disconnect(SetModel& s, std::uint32_t member) {
        // The owner is copied because the entry it comes from is erased below. Both records are
        // made current since the call names only the types and works on their current records.
        const std::uint32_t owner = s.owner_of[member];
        make_current(s.owner, owner);
        make_current(s.member, member);
        ASSERT_EQ(db_set_disconnect(s.owner.c_str(), s.member.c_str()), RC_OK);
        auto& chain = s.chains[owner];
        chain.erase(std::find(chain.begin(), chain.end(), member));
        s.owner_of.erase(member);
    }

    void step_delete(TypeModel& t) {
        if (t.live.empty()) return;
        const std::uint32_t r = any_key(t.live);
        // Some deletes are tried while the record is still in a set. They must be refused, leaving
        // the record current and the model unchanged.
        if (linked(t.name, r) && chance(20)) {
            reach(t, r);
            EXPECT_EQ(db_record_delete(t.name.c_str()), RC_FATAL);
            EXPECT_EQ(current_of(t.name), r);
            return;
        }
        for (SetModel* s : sets_as_member(t.name))
            if (s->owner_of.count(r)) disconnect(*s, r);
        for (SetModel* s : sets_as_owner(t.name)) {
            // A copy is needed because each disconnect erases from the chain that would otherwise
            // be walked here.
            std::vector<std::uint32_t> members = s->chains[r];
            for (std::size_t i = members.size(); i > 1; --i)  // a shuffle of our own: same on every library
                std::swap(members[i - 1], members[pick(static_cast<std::uint32_t>(i))]);
            for (std::uint32_t m : members) disconnect(*s, m);
        }
        // All links are gone by now, so the delete must succeed. Going through reach() also checks
        // that the record can still be found by key after the disconnects.
        reach(t, r);
        ASSERT_EQ(db_record_delete(t.name.c_str()), RC_OK);
        EXPECT_EQ(current_of(t.name), 0u);
        t.live.erase(r);
        for (auto& [fi, list] : t.keys) model_remove_key(t, fi, r);
        // The slot goes to the back and is the one the next add must reuse. It also guarantees
        // that the check on freed slots below has at least one to pick from.
        t.free_slots.push_back(r);
        // The address may return as a new owner, which must start without a chain. The member side
        // was already cleared by the disconnects.
        for (SetModel* s : sets_as_owner(t.name)) s->chains.erase(r);
        if (chance(30)) refuse_writes_on_a_freed_slot(t);
    }

    // A freed slot made current again (as a saved currency block restored
    // after the delete does): the writes refuse it and change nothing.
    void refuse_writes_on_a_freed_slot(TypeModel& t) {
        // Any free slot will do, not just the one freed last, so slots deeper in the free chain
        // are tried as well.
        const std::uint32_t f = t.free_slots[pick(static_cast<std::uint32_t>(t.free_slots.size()))];
        make_current(t.name, f);
        const Bytes data = random_record(t);
        EXPECT_EQ(db_record_update(t.name.c_str(), data.data()), RC_NO_CURRENT);
        for (SetModel* s : sets_as_member(t.name)) {
            TypeModel& owners = types[s->owner];
            // Without a live owner there is nothing valid to make current on that side, so the set
            // is skipped. With one, the refusal can only be due to the freed member.
            if (owners.live.empty()) continue;
            make_current(s->owner, any_key(owners.live));
            make_current(t.name, f);
            EXPECT_EQ(db_set_connect(s->owner.c_str(), t.name.c_str()), RC_NO_CURRENT);
            EXPECT_EQ(db_set_disconnect(s->owner.c_str(), t.name.c_str()), RC_NO_CURRENT);
        }
    }

    void step_connect(SetModel& s) {
        TypeModel& owners = types[s.owner];
        TypeModel& members = types[s.member];
        if (owners.live.empty() || members.live.empty()) return;
        const std::uint32_t o = some_owner(owners);
        const std::uint32_t m = any_key(members.live);
        make_current(s.owner, o);
        make_current(s.member, m);
        // A member has at most one owner per set, so the connect is refused even when o is the
        // owner it already has.
        if (s.owner_of.count(m)) {  // already connected: refused
            EXPECT_EQ(db_set_connect(s.owner.c_str(), s.member.c_str()), RC_FATAL);
            return;
        }
        ASSERT_EQ(db_set_connect(s.owner.c_str(), s.member.c_str()), RC_OK);
        auto& chain = s.chains[o];
        auto pos = chain.end();
        if (s.order_field >= 0) {
            const Field& f = members.fields[static_cast<std::size_t>(s.order_field)];
            const std::uint8_t* v = members.live[m].data() + f.offset;
            // The search uses the members' present values in chain order, sorted or not. If ages
            // 5, 9 became 12, 9 through an update, a new 7 goes in front of the 12. Equal values
            // are passed over, so the new member lands behind them.
            pos = std::find_if(chain.begin(), chain.end(), [&](std::uint32_t x) {
                return model_compare(f, v, members.live[x].data() + f.offset) < 0;
            });
        }
        chain.insert(pos, m);
        s.owner_of[m] = o;
    }

    void step_disconnect(SetModel& s) {
        if (s.owner_of.empty()) return;
        const std::uint32_t m = any_key(s.owner_of);
        if (chance(15)) {  // named with an owner it does not belong to: refused
            TypeModel& owners = types[s.owner];
            // A member in owner_of implies a live owner, so the map is not empty here. If the draw
            // happens to hit the real owner, the step falls through to a normal disconnect.
            const std::uint32_t o = any_key(owners.live);
            if (o != s.owner_of[m]) {
                make_current(s.owner, o);
                make_current(s.member, m);
                EXPECT_EQ(db_set_disconnect(s.owner.c_str(), s.member.c_str()), RC_FATAL);
                return;
            }
        }
        disconnect(s, m);
    }

    // ---- comparisons of reads with the model ----
    void verify_key(TypeModel& t, int fi, bool backwards) {
        const Field& f = t.fields[static_cast<std::size_t>(fi)];
        const auto& list = t.keys[fi];
        Bytes out(static_cast<std::size_t>(t.length));
        int rc = backwards ? db_read_last(t.name.c_str(), f.name.c_str(), out.data())
                           : db_read_first(t.name.c_str(), f.name.c_str(), out.data());
        if (list.empty()) {
            EXPECT_EQ(rc, RC_EMPTY);
            return;
        }
        std::vector<std::uint32_t> seen;
        while (rc == RC_OK) {
            const std::uint32_t r = current_of(t.name);
            seen.push_back(r);
            ASSERT_TRUE(t.live.count(r));
            ASSERT_EQ(out, t.live[r]);
            // Stops at the first record too many, so a chain that runs in a circle cannot keep the
            // loop going.
            ASSERT_LE(seen.size(), list.size());
            rc = backwards ? db_read_prev(t.name.c_str(), f.name.c_str(), out.data())
                           : db_read_next(t.name.c_str(), f.name.c_str(), out.data());
        }
        EXPECT_EQ(rc, backwards ? RC_BEGIN : RC_END);
        // A backward walk is turned round so that both directions are held against the same
        // ascending list.
        if (backwards) std::reverse(seen.begin(), seen.end());
        std::vector<std::uint32_t> expected;
        for (const auto& e : list) expected.push_back(e.address);
        EXPECT_EQ(seen, expected) << t.name << "." << f.name;
    }

    void verify_find(TypeModel& t, int fi) {
        const Field& f = t.fields[static_cast<std::size_t>(fi)];
        const auto& list = t.keys[fi];
        Bytes value(static_cast<std::size_t>(f.length));
        random_value(f, value.data());
        // The 0xEE filling shows whether a find without a hit leaves the caller's buffer
        // untouched.
        Bytes out(static_cast<std::size_t>(t.length), 0xEE);
        const int rc = db_read_find(t.name.c_str(), f.name.c_str(), out.data(), value.data());
        // Among duplicates the first entry in key order counts as the hit, so finding just any
        // record with an equal value is not enough.
        auto hit = std::find_if(list.begin(), list.end(),
                                [&](const KeyEntry& e) { return model_compare(f, value.data(), e.value.data()) == 0; });
        if (list.empty()) {
            EXPECT_EQ(rc, RC_EMPTY);
        } else if (hit == list.end()) {
            EXPECT_EQ(rc, RC_NOT_FOUND);
            EXPECT_EQ(out, Bytes(static_cast<std::size_t>(t.length), 0xEE));
        } else {
            ASSERT_EQ(rc, RC_OK);
            EXPECT_EQ(current_of(t.name), hit->address);
            EXPECT_EQ(out, t.live[hit->address]);
        }
    }

    void verify_members(SetModel& s, std::uint32_t o) {
        TypeModel& members = types[s.member];
        make_current(s.owner, o);
        // Indexing creates an empty chain for an owner that never had a member; the read is then
        // expected to report an empty set.
        const auto& chain = s.chains[o];
        Bytes out(static_cast<std::size_t>(members.length));
        const bool backwards = chance(50);
        int rc = backwards ? db_read_member_last(s.owner.c_str(), s.member.c_str(), out.data())
                           : db_read_member_first(s.owner.c_str(), s.member.c_str(), out.data());
        if (chain.empty()) {
            EXPECT_EQ(rc, RC_EMPTY);
            return;
        }
        std::vector<std::uint32_t> seen;
        while (rc == RC_OK) {
            const std::uint32_t m = current_of(s.member);
            seen.push_back(m);
            ASSERT_EQ(out, members.live[m]);
            ASSERT_LE(seen.size(), chain.size());
            rc = backwards ? db_read_member_prev(s.owner.c_str(), s.member.c_str(), out.data())
                           : db_read_member_next(s.owner.c_str(), s.member.c_str(), out.data());
        }
        EXPECT_EQ(rc, backwards ? RC_BEGIN : RC_END);
        if (backwards) std::reverse(seen.begin(), seen.end());
        EXPECT_EQ(seen, chain) << s.owner << "/" << s.member << " owner " << o;
    }

    void verify_owner(SetModel& s) {
        TypeModel& members = types[s.member];
        if (members.live.empty()) return;
        const std::uint32_t m = any_key(members.live);
        make_current(s.member, m);
        Bytes out(static_cast<std::size_t>(types[s.owner].length));
        const int rc = db_read_owner(s.owner.c_str(), s.member.c_str(), out.data());
        // Members are drawn whether connected or not, so both outcomes are met. On success the
        // read must also have made the owner current.
        if (!s.owner_of.count(m)) {
            EXPECT_EQ(rc, RC_NO_OWNER);
            return;
        }
        ASSERT_EQ(rc, RC_OK);
        EXPECT_EQ(current_of(s.owner), s.owner_of[m]);
        EXPECT_EQ(out, types[s.owner].live[s.owner_of[m]]);
    }

    void verify_everything() {
        for (auto& [name, t] : types) {
            for (auto& [fi, list] : t.keys) verify_key(t, fi, chance(50));
            for (auto& [r, data] : t.live) {
                make_current(name, r);
                EXPECT_EQ(read_current(name, t.length), data);
            }
        }
        // Goes over all live owners instead of the known chains, so owners without members are
        // checked to be empty too.
        for (SetModel& s : sets)
            for (auto& [o, data] : types[s.owner].live) verify_members(s, o);
    }

    TypeModel& random_type() {
        auto it = types.begin();
        std::advance(it, pick(static_cast<std::uint32_t>(types.size())));
        return it->second;
    }

    std::map<std::string, TypeModel> types;
    std::vector<SetModel> sets;
    std::mt19937 rng;

    void run(int steps);
};

void ModelTest::run(int steps) {
    // The weights change every 1500 steps: 0 to 1499 grow, 1500 to 2999 shrink, and so on. A run
    // of 6000 steps does this twice.
    constexpr int kPhase = 1500;
    // Weights of the step kinds while the database grows and while it
    // shrinks, so that keys fill many pages, empty out completely and start
    // again: add, delete, update, connect, disconnect, key walk, find,
    // member walk, owner read, reopen.
    constexpr int kGrow[] = {40, 5, 10, 20, 4, 6, 6, 5, 3, 1};
    // Each row must add up to 100, the range of the roll; with less, the loop that picks the kind
    // could run past the array.
    constexpr int kShrink[] = {3, 45, 8, 3, 10, 8, 8, 8, 6, 1};
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int* weights = (step / kPhase) % 2 == 0 ? kGrow : kShrink;
        // The weights are subtracted until the rest fits. While growing, a roll of 47 leaves 7
        // after the adds and 2 after the deletes, which is below 10, so the step is an update.
        int roll = static_cast<int>(pick(100));
        int kind = 0;
        while (roll >= weights[kind]) roll -= weights[kind++];
        // PERSON, the type with the most keys and sets, comes up most.
        TypeModel& t = !favourite().empty() && chance(40) ? types[favourite()] : random_type();
        SetModel& s = sets[pick(static_cast<std::uint32_t>(sets.size()))];
        switch (kind) {
            case 0: step_add(t); break;
            case 1: step_delete(t); break;
            case 2: step_update(t); break;
            case 3: step_connect(s); break;
            case 4: step_disconnect(s); break;
            case 5: if (!t.keys.empty()) verify_key(t, any_key(t.keys), chance(50)); break;
            case 6: if (!t.keys.empty()) verify_find(t, any_key(t.keys)); break;
            case 7: if (!types[s.owner].live.empty()) verify_members(s, some_owner(types[s.owner])); break;
            case 8: verify_owner(s); break;
            default: reopen(); break;
        }
        // The test for 0 comes before the draw, so runs without rounds use up no random number
        // here.
        if (round_of_adds() > 0 && chance(round_of_adds())) {
            std::vector<TypeModel*> all;
            for (auto& [name, model] : types) all.push_back(&model);
            // Shuffles the types first; the stable partition below then keeps this random order
            // within the keyed types and within the others.
            for (std::size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[pick(static_cast<std::uint32_t>(i))]);
            // Keyed types first: the adds to types without keys then push
            // their key files out of the open-file list while their changed
            // pages stay cached.
            std::stable_partition(all.begin(), all.end(), [](const TypeModel* m) { return !m->keys.empty(); });
            for (TypeModel* m : all) {
                step_add(*m);
                // A fatal assertion returns only from the function it stands in. Without this
                // check the round would go on with a model that no longer matches the engine.
                if (HasFatalFailure()) return;
            }
        }
        if (HasFatalFailure()) return;
        ASSERT_TRUE(database_is_consistent());
        // The full comparison comes at steps 249, 499 and so on, as it reads every record, key and
        // chain. It also stops the run on non-fatal failures, which the check after each step lets
        // pass.
        if (step % 250 == 249) {
            verify_everything();
            if (HasFailure()) return;
        }
    }
    // Covers the steps after the last full comparison when the step count is not a multiple of
    // 250.
    verify_everything();
}

TEST_P(ModelTest, RandomOperationsAgreeWithTheModel) { run(6000); }

// Names each instance after its seed, such as Seed2, so a failing run can be picked out and
// repeated.
std::string seed_name(const ::testing::TestParamInfo<unsigned>& info) { return "Seed" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, ::testing::Values(1u, 2u, 3u), seed_name);

// Runs the same steps and checks over the 28 types of the wide schema, changing only the three
// hooks.
class WideModelTest : public ModelTest {
protected:
    format::SchemaSpec schema_of_run() const override { return wide_schema(); }
    std::string favourite() const override { return ""; }
    // About three steps in a hundred add one record to each of the 28 types, on top of the normal
    // step.
    int round_of_adds() const override { return 3; }
};

// 3000 steps make one growing and one shrinking phase.
TEST_P(WideModelTest, ManyKeyedTypesAgreeWithTheModel) { run(3000); }

INSTANTIATE_TEST_SUITE_P(Seeds, WideModelTest, ::testing::Values(1u, 2u), seed_name);

}  // namespace
