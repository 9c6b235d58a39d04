// Record writes: RECORD_ADD, RECORD_UPDATE, RECORD_DELETE. The data file is
// written first (slot and data file header, in an order a crash cannot turn
// into a live record that was not added: store_new_slot), then the key entries change in
// the page cache, and the key file header is written once at the end.
#include <cstring>

#include "engine/call.h"
#include "engine/compare.h"
#include "engine/currency.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/state.h"
#include "engine/files.h"
#include "engine/key_update.h"
#include "engine/records.h"

namespace engine {

namespace {

const RecordTypeEntry& entry_of(int t) { return state().record_types[static_cast<std::size_t>(t)]; }
const FieldEntry& field_entry(int f) { return state().fields[static_cast<std::size_t>(f)]; }
bool is_key(int f) { return field_entry(f).flags & kFieldIsKey; }

// Makes field f the current field entry, as the key routines expect.
void make_current_field(int f) { state().cur_field = f; }

// True when the record in `slot` is still linked in a set: connected as a
// member, or owning members in one of its occurrences.
bool linked_in_a_set(int t, const std::uint8_t* slot) {
    const RecordTypeEntry& rt = entry_of(t);
    for (int o = 0; o < rt.owner_of_count; ++o) {
        const format::OwnerPointers p = format::owner_pointers(slot + owner_pointers_offset(o));
        if (p.first_member != 0 || p.last_member != 0) return true;
    }
    for (int m = 0; m < rt.member_of_count; ++m) {
        const format::MemberPointers q = format::member_pointers(slot + member_pointers_offset(t, m));
        if (q.owner_record != 0 || q.prev_member != 0 || q.next_member != 0) return true;
    }
    return false;
}

}  // namespace

std::int16_t handle_record_add(int, std::intptr_t w1, std::intptr_t w2, std::intptr_t, std::intptr_t) {
    const int t = find_record_type(as_name(w1));
    if (t < 0) return RC_UNKNOWN_RECORD;
    const std::uint8_t* data = as_in(w2);
    if (!data) return RC_FATAL;  // no record to add
    const RecordTypeEntry& rt = entry_of(t);
    open_data_file(t);

    std::uint8_t* a = record_buffer(BUF_A);
    std::memset(a, 0, kRecordBufferSize);
    const int data_offset = format::slot_data_offset(rt);
    format::set_slot_data_offset(a, static_cast<std::uint16_t>(data_offset));
    std::memcpy(a + data_offset, data, rt.data_length);
    const std::uint32_t r = store_new_slot(t, a);

    set_working_currency(t);
    set_current_record(working_currency(), r);
    bool keys_changed = false;
    for (int i = 0; i < rt.field_count; ++i) {
        const int f = rt.first_field + i;
        if (!is_key(f)) continue;
        if (!keys_changed) open_key_file(t);
        keys_changed = true;
        make_current_field(f);
        add_key_entry(t, f, r, data + field_offset(t, f));
    }
    if (keys_changed) write_key_header(t);
    return RC_OK;
}

std::int16_t handle_record_update(int, std::intptr_t w1, std::intptr_t w2, std::intptr_t, std::intptr_t) {
    const int t = find_record_type(as_name(w1));
    if (t < 0) return RC_UNKNOWN_RECORD;
    set_working_currency(t);
    const std::uint32_t r = current_record(working_currency());
    if (r == 0) return RC_NO_CURRENT;
    const std::uint8_t* data = as_in(w2);
    if (!data) return RC_FATAL;  // no new values
    const RecordTypeEntry& rt = entry_of(t);
    open_data_file(t);
    // A current record that is no live record (never handed out, or freed:
    // SET_CURRENCY takes any value) is not written over.
    if (r >= next_slot(t)) return RC_NO_CURRENT;

    // A holds the old image, B the new one: the same slot header and set
    // pointers, the caller's data.
    std::uint8_t* a = record_buffer(BUF_A);
    std::uint8_t* b = record_buffer(BUF_B);
    read_slot(t, r, a);
    if (!is_live_record(t, r, a)) return RC_NO_CURRENT;
    const std::uint8_t* old_data = slot_data(t, a);
    std::memcpy(b, a, kRecordBufferSize);
    std::memcpy(slot_data(t, b), data, rt.data_length);
    write_slot(t, r, b);

    bool keys_changed = false;
    for (int i = 0; i < rt.field_count; ++i) {
        const int f = rt.first_field + i;
        if (!is_key(f)) continue;
        const int offset = field_offset(t, f);
        if (compare_key(field_entry(f), old_data + offset, data + offset) == 0) continue;
        if (!keys_changed) open_key_file(t);
        keys_changed = true;
        make_current_field(f);
        locate_record_entry(t, f, old_data + offset, r);
        remove_key_entry(t, f);
        add_key_entry(t, f, r, data + offset);
    }
    if (keys_changed) write_key_header(t);
    return RC_OK;
}

std::int16_t handle_record_delete(int, std::intptr_t w1, std::intptr_t, std::intptr_t, std::intptr_t) {
    const int t = find_record_type(as_name(w1));
    if (t < 0) return RC_UNKNOWN_RECORD;
    set_working_currency(t);
    const std::uint32_t r = current_record(working_currency());
    if (r == 0) return RC_NO_CURRENT;
    const RecordTypeEntry& rt = entry_of(t);
    open_data_file(t);
    // A current record that is no record (never handed out, or deleted
    // already: SET_CURRENCY takes any value) is not freed again.
    if (r >= next_slot(t)) return RC_NO_CURRENT;
    std::uint8_t* a = record_buffer(BUF_A);
    read_slot(t, r, a);
    // A slot inside the free-slot chain links on; the head is known.
    if (slot_free_link(a) != 0 || r == free_slot_head(t)) return RC_NO_CURRENT;
    const std::uint8_t* old_data = slot_data(t, a);
    // A record still linked in a set would leave dangling set pointers:
    // the caller disconnects it first.
    if (linked_in_a_set(t, a)) return RC_FATAL;
    // The chain's last slot looks like a live record. A live record has its
    // entry in every key, so the first key tells them apart: its entry is
    // located now instead of after free_slot (which touches no key page, so
    // the page cache sees the same sequence), and only when it is missing is
    // the chain's last slot asked for. A type without keys always asks.
    int first_key = -1;
    for (int i = 0; i < rt.field_count && first_key < 0; ++i)
        if (is_key(rt.first_field + i)) first_key = rt.first_field + i;
    if (first_key >= 0) {
        std::uint8_t saved[kCurrencySize];
        std::memcpy(saved, currency_block(t), kCurrencySize);
        open_key_file(t);
        make_current_field(first_key);
        if (!seek_record_entry(t, first_key, old_data + field_offset(t, first_key), r)) {
            std::memcpy(currency_block(t), saved, kCurrencySize);
            // Freed already, or a live record missing from a damaged key.
            return r == free_slot_tail(t) ? RC_NO_CURRENT : RC_FATAL;
        }
    } else if (r == free_slot_tail(t)) {
        return RC_NO_CURRENT;
    }
    free_slot(t, r, a);

    bool keys_met = false;
    for (int i = 0; i < rt.field_count; ++i) {
        const int f = rt.first_field + i;
        if (!is_key(f)) continue;
        if (!keys_met) open_key_file(t);
        keys_met = true;
        make_current_field(f);
        if (f != first_key) locate_record_entry(t, f, old_data + field_offset(t, f), r);
        remove_key_entry(t, f);
    }
    if (keys_met) write_key_header(t);
    std::memset(currency_block(t), 0, kCurrencySize);
    return RC_OK;
}

}  // namespace engine
