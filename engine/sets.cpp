// Set operations: MEMBER_FIRST .. READ_MEMBER_PREV, READ_OWNER, SET_CONNECT,
// SET_DISCONNECT. Each owner record heads a doubly linked chain of its
// members through the set pointers of their slots; a connect or disconnect
// reads the owner, the member and its neighbours into record buffers A to D
// and writes back the slots it changed, one by one.
#include <cstring>

#include "engine/call.h"
#include "engine/compare.h"
#include "engine/currency.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/state.h"
#include "engine/files.h"
#include "engine/records.h"

namespace engine {

namespace {

// A set named by its (owner, member) pair, resolved against the dictionary.
struct SetPair {
    int owner = 0;         // owner record type
    int member = 0;        // member record type
    int owner_ordinal = 0; // the set's place in the owner's owner-of chain
    int member_ordinal = 0;
    int owner_link = 0;    // index of the set's owner-of link
};

// The pair lookup in its order: owner type, member in the owner's chain,
// member type, owner in the member's chain.
std::int16_t resolve_pair(const char* owner_name, const char* member_name, SetPair& p) {
    p.owner = find_record_type(owner_name);
    if (p.owner < 0) return RC_UNKNOWN_RECORD;
    p.owner_ordinal = find_owner_of(member_name);
    if (p.owner_ordinal < 0) return RC_UNKNOWN_SET;
    p.owner_link = state().cur_owner_of;
    p.member = find_record_type(member_name);
    if (p.member < 0) return RC_UNKNOWN_RECORD;
    p.member_ordinal = find_member_of(owner_name);
    if (p.member_ordinal < 0) return RC_UNKNOWN_SET;
    return RC_OK;
}

// The owner pointers of the set in an owner's slot image.
struct OwnerPointers {
    std::uint8_t* at;
    std::uint32_t first() const { return format::get32(at); }
    std::uint32_t last() const { return format::get32(at + 4); }
    void set_first(std::uint32_t v) { format::put32(at, v); }
    void set_last(std::uint32_t v) { format::put32(at + 4, v); }
};

// The member pointers of the set in a member's slot image.
struct MemberPointers {
    std::uint8_t* at;
    std::uint32_t owner() const { return format::get32(at); }
    std::uint32_t prev() const { return format::get32(at + 4); }
    std::uint32_t next() const { return format::get32(at + 8); }
    void set(std::uint32_t owner_record, std::uint32_t prev_member, std::uint32_t next_member) {
        format::put32(at, owner_record);
        format::put32(at + 4, prev_member);
        format::put32(at + 8, next_member);
    }
    void set_prev(std::uint32_t v) { format::put32(at + 4, v); }
    void set_next(std::uint32_t v) { format::put32(at + 8, v); }
    bool unconnected() const { return owner() == 0 && prev() == 0 && next() == 0; }
};

OwnerPointers owner_pointers(const SetPair& p, std::uint8_t* slot) {
    return {slot + owner_pointers_offset(p.owner_ordinal)};
}
MemberPointers member_pointers(const SetPair& p, std::uint8_t* slot) {
    return {slot + member_pointers_offset(p.member, p.member_ordinal)};
}

// Copies a record's data from its slot image into the caller's buffer.
void copy_data(int record_type, const std::uint8_t* slot, std::uint8_t* out) {
    const int length = state().record_types[static_cast<std::size_t>(record_type)].data_length;
    std::memcpy(out, slot_data(record_type, slot), static_cast<std::size_t>(length));
}

// The record operations connect and disconnect work on: the owner type's
// current record O (in buffer A) and the member type's current record N (in
// buffer B), and the chain members they read as neighbours.
struct Link {
    SetPair pair;
    std::uint32_t owner_record = 0;  // O
    std::uint32_t new_member = 0;    // N
    std::uint8_t* owner_slot = record_buffer(BUF_A);
    std::uint8_t* member_slot = record_buffer(BUF_B);

    // Reads a chain member of O into `buffer`. A chain that names N itself,
    // or O where owner and member are of one type, or a member that names
    // another owner, is damaged: its slots are not written.
    MemberPointers read_neighbour(std::uint32_t address, std::uint8_t* buffer) const {
        if (address == new_member || (pair.owner == pair.member && address == owner_record)) raise_fatal();
        read_slot(pair.member, address, buffer);
        MemberPointers q = member_pointers(pair, buffer);
        if (q.owner() != owner_record) raise_fatal();
        return q;
    }
};

// Looks the pair up, checks both current records and reads O into A and N
// into B. RC_OK or the result to return. A current record that is no live
// record (never handed out, or freed: SET_CURRENCY takes any value) is
// RC_NO_CURRENT, with nothing written.
std::int16_t begin_link(const char* owner_name, const char* member_name, Link& k) {
    std::int16_t rc = resolve_pair(owner_name, member_name, k.pair);
    if (rc != RC_OK) return rc;
    k.owner_record = current_record(currency_block(k.pair.owner));
    k.new_member = current_record(currency_block(k.pair.member));
    if (k.owner_record == 0 || k.new_member == 0) return RC_NO_CURRENT;
    open_data_file(k.pair.owner);
    open_data_file(k.pair.member);
    if (k.owner_record >= next_slot(k.pair.owner) || k.new_member >= next_slot(k.pair.member))
        return RC_NO_CURRENT;
    read_slot(k.pair.owner, k.owner_record, k.owner_slot);
    read_slot(k.pair.member, k.new_member, k.member_slot);
    if (!is_live_record(k.pair.owner, k.owner_record, k.owner_slot) ||
        !is_live_record(k.pair.member, k.new_member, k.member_slot))
        return RC_NO_CURRENT;
    return RC_OK;
}

// Ordered insertion of N into O's non-empty chain: in front of the first
// member whose order field compares greater than N's, else at the end.
void connect_ordered(Link& k, OwnerPointers p, MemberPointers q) {
    EngineState& s = state();
    const RecordTypeEntry& mt = s.record_types[static_cast<std::size_t>(k.pair.member)];
    const int field = mt.first_field + s.owner_of[static_cast<std::size_t>(k.pair.owner_link)].order_field;
    s.cur_field = field;
    const FieldEntry& f = s.fields[static_cast<std::size_t>(field)];
    const int offset = field_offset(k.pair.member, field);
    const std::uint8_t* v = slot_data(k.pair.member, k.member_slot) + offset;

    std::uint8_t* c_slot = record_buffer(BUF_C);
    std::uint32_t candidate = p.first();
    MemberPointers c = k.read_neighbour(candidate, c_slot);
    if (c.prev() != 0) raise_fatal();
    // Every step visits another slot handed out so far; more steps than
    // that means the chain loops.
    std::uint32_t steps_left = next_slot(k.pair.member);
    int order = compare_key(f, v, slot_data(k.pair.member, c_slot) + offset);
    while (order >= 0 && c.next() != 0) {
        if (--steps_left == 0) raise_fatal();
        const std::uint32_t previous = candidate;
        candidate = c.next();
        c = k.read_neighbour(candidate, c_slot);
        if (c.prev() != previous) raise_fatal();
        order = compare_key(f, v, slot_data(k.pair.member, c_slot) + offset);
    }

    if (order < 0 && c.prev() == 0) {
        // N becomes the first member.
        c.set_prev(k.new_member);
        q.set(k.owner_record, 0, p.first());
        p.set_first(k.new_member);
        write_slot(k.pair.member, candidate, c_slot);
    } else if (order < 0) {
        // N goes between R and the candidate.
        std::uint8_t* r_slot = record_buffer(BUF_D);
        const std::uint32_t r = c.prev();
        MemberPointers rp = k.read_neighbour(r, r_slot);
        if (rp.next() != candidate) raise_fatal();
        q.set(k.owner_record, r, rp.next());
        rp.set_next(k.new_member);
        c.set_prev(k.new_member);
        write_slot(k.pair.member, r, r_slot);
        write_slot(k.pair.member, candidate, c_slot);
    } else {
        // N becomes the last member.
        if (candidate != p.last()) raise_fatal();
        c.set_next(k.new_member);
        q.set(k.owner_record, p.last(), 0);
        p.set_last(k.new_member);
        write_slot(k.pair.member, candidate, c_slot);
    }
}

// Insertion order (or an empty occurrence): N becomes the last member.
void connect_last(Link& k, OwnerPointers p, MemberPointers q) {
    if ((p.first() == 0) != (p.last() == 0)) raise_fatal();
    q.set(k.owner_record, p.last(), 0);
    if (p.last() != 0) {
        std::uint8_t* c_slot = record_buffer(BUF_C);
        MemberPointers c = k.read_neighbour(p.last(), c_slot);
        if (c.next() != 0) raise_fatal();
        c.set_next(k.new_member);
        write_slot(k.pair.member, p.last(), c_slot);
    }
    if (p.first() == 0) p.set_first(k.new_member);
    p.set_last(k.new_member);
}

}  // namespace

std::int16_t handle_set_nav(int op, std::intptr_t w1, std::intptr_t w2, std::intptr_t w3, std::intptr_t) {
    const bool reading = op >= READ_MEMBER_FIRST;
    const int move = reading ? op - (READ_MEMBER_FIRST - MEMBER_FIRST) : op;
    SetPair p;
    std::int16_t rc = resolve_pair(as_name(w1), as_name(w2), p);
    if (rc != RC_OK) return rc;
    if (reading && w3 == 0) return RC_FATAL;  // no buffer to read into
    open_data_file(p.owner);
    open_data_file(p.member);
    const std::uint32_t owner_record = current_record(currency_block(p.owner));
    std::uint8_t* member_block = currency_block(p.member);
    if (owner_record == 0) return RC_NO_CURRENT;
    if ((move == MEMBER_NEXT || move == MEMBER_PREV) && current_record(member_block) == 0) return RC_NO_CURRENT;

    // The member reached must link back to where the move came from (the
    // first member has no previous one, the last no next one). A chain that
    // does not is damaged and refused, so that a walk of calls along it can
    // never come round in a loop.
    std::uint32_t reached = 0;
    std::uint32_t came_from = 0;
    const bool forward = move == MEMBER_FIRST || move == MEMBER_NEXT;
    if (move == MEMBER_FIRST || move == MEMBER_LAST) {
        std::uint8_t* a = record_buffer(BUF_A);
        read_slot(p.owner, owner_record, a);
        OwnerPointers op_ptrs = owner_pointers(p, a);
        reached = move == MEMBER_FIRST ? op_ptrs.first() : op_ptrs.last();
        if (reached == 0) return RC_EMPTY;
    } else {
        came_from = current_record(member_block);
        std::uint8_t* b = record_buffer(BUF_B);
        read_slot(p.member, came_from, b);
        MemberPointers q = member_pointers(p, b);
        reached = move == MEMBER_NEXT ? q.next() : q.prev();
        if (reached == 0) return move == MEMBER_NEXT ? RC_END : RC_BEGIN;
    }
    std::uint8_t* r = record_buffer(BUF_C);
    read_slot(p.member, reached, r);
    const MemberPointers rq = member_pointers(p, r);
    if ((forward ? rq.prev() : rq.next()) != came_from) raise_fatal();
    set_current_record(member_block, reached);
    if (!reading) return RC_OK;

    set_working_currency(p.member);
    copy_data(p.member, r, as_out(w3));
    return RC_OK;
}

std::int16_t handle_read_owner(int, std::intptr_t w1, std::intptr_t w2, std::intptr_t w3, std::intptr_t) {
    SetPair p;
    std::int16_t rc = resolve_pair(as_name(w1), as_name(w2), p);
    if (rc != RC_OK) return rc;
    if (w3 == 0) return RC_FATAL;  // no buffer to read into
    const std::uint32_t member_record = current_record(currency_block(p.member));
    if (member_record == 0) return RC_NO_CURRENT;
    open_data_file(p.owner);
    open_data_file(p.member);
    std::uint8_t* b = record_buffer(BUF_B);
    read_slot(p.member, member_record, b);
    const std::uint32_t owner_record = member_pointers(p, b).owner();
    if (owner_record == 0) return RC_NO_OWNER;
    set_working_currency(p.owner);
    set_current_record(working_currency(), owner_record);
    std::uint8_t* a = record_buffer(BUF_A);
    read_slot(p.owner, owner_record, a);
    copy_data(p.owner, a, as_out(w3));
    return RC_OK;
}

std::int16_t handle_set_connect(int, std::intptr_t w1, std::intptr_t w2, std::intptr_t, std::intptr_t) {
    Link k;
    std::int16_t rc = begin_link(as_name(w1), as_name(w2), k);
    if (rc != RC_OK) return rc;
    OwnerPointers p = owner_pointers(k.pair, k.owner_slot);
    MemberPointers q = member_pointers(k.pair, k.member_slot);
    // A record already in an occurrence of this set, or an owner connected
    // to itself, would tangle the chains: refused, nothing written.
    if (!q.unconnected()) return RC_FATAL;
    if (k.pair.owner == k.pair.member && k.owner_record == k.new_member) return RC_FATAL;

    const bool ordered = state().owner_of[static_cast<std::size_t>(k.pair.owner_link)].flags & kSetOrdered;
    if (ordered && p.first() != 0)
        connect_ordered(k, p, q);
    else
        connect_last(k, p, q);
    write_slot(k.pair.owner, k.owner_record, k.owner_slot);
    write_slot(k.pair.member, k.new_member, k.member_slot);
    return RC_OK;
}

std::int16_t handle_set_disconnect(int, std::intptr_t w1, std::intptr_t w2, std::intptr_t, std::intptr_t) {
    Link k;
    std::int16_t rc = begin_link(as_name(w1), as_name(w2), k);
    if (rc != RC_OK) return rc;
    OwnerPointers p = owner_pointers(k.pair, k.owner_slot);
    MemberPointers q = member_pointers(k.pair, k.member_slot);
    // Only a member of the owner type's current record can leave its chain.
    if (q.owner() != k.owner_record) return RC_FATAL;
    if (k.pair.owner == k.pair.member && k.owner_record == k.new_member) return RC_FATAL;

    const std::uint32_t prev = q.prev();
    const std::uint32_t next = q.next();
    std::uint8_t* c_slot = record_buffer(BUF_C);
    std::uint8_t* d_slot = record_buffer(BUF_D);
    if (prev != 0 && next != 0) {
        // A middle member: its neighbours are relinked, the owner is not written.
        if (prev == next) raise_fatal();
        MemberPointers c = k.read_neighbour(prev, c_slot);
        MemberPointers d = k.read_neighbour(next, d_slot);
        if (c.next() != k.new_member || d.prev() != k.new_member) raise_fatal();
        c.set_next(next);
        d.set_prev(prev);
        write_slot(k.pair.member, prev, c_slot);
        write_slot(k.pair.member, next, d_slot);
    } else if (prev != 0) {
        // The last member.
        MemberPointers c = k.read_neighbour(prev, c_slot);
        if (c.next() != k.new_member || p.last() != k.new_member) raise_fatal();
        c.set_next(0);
        write_slot(k.pair.member, prev, c_slot);
        p.set_last(prev);
        write_slot(k.pair.owner, k.owner_record, k.owner_slot);
    } else if (next != 0) {
        // The first member.
        MemberPointers d = k.read_neighbour(next, d_slot);
        if (d.prev() != k.new_member || p.first() != k.new_member) raise_fatal();
        d.set_prev(0);
        write_slot(k.pair.member, next, d_slot);
        p.set_first(next);
        write_slot(k.pair.owner, k.owner_record, k.owner_slot);
    } else {
        // The only member.
        if (p.first() != k.new_member || p.last() != k.new_member) raise_fatal();
        p.set_first(0);
        p.set_last(0);
        write_slot(k.pair.owner, k.owner_record, k.owner_slot);
    }
    q.set(0, 0, 0);
    write_slot(k.pair.member, k.new_member, k.member_slot);
    return RC_OK;
}

}  // namespace engine
