// Record reading and currency: GET_CURRENCY, SET_CURRENCY, and the reads
// READ_FIRST .. READ_FIND and READ_CURRENT.
#include <cstring>

#include "engine/call.h"
#include "engine/currency.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/state.h"
#include "engine/files.h"
#include "engine/key_index.h"
#include "engine/records.h"

namespace engine {

namespace {

// Reads the current record of record type t (the working currency block's)
// into record buffer A and copies exactly its data length to `out`.
void read_current_into(int t, std::uint8_t* out) {
    open_data_file(t);
    std::uint8_t* a = record_buffer(BUF_A);
    read_slot(t, current_record(working_currency()), a);
    const int length = state().record_types[static_cast<std::size_t>(t)].data_length;
    std::memcpy(out, slot_data(t, a), static_cast<std::size_t>(length));
}

}  // namespace

std::int16_t handle_currency(int op, std::intptr_t w1, std::intptr_t w2, std::intptr_t, std::intptr_t) {
    int t = find_record_type(as_name(w1));
    if (t < 0) return RC_UNKNOWN_RECORD;
    set_working_currency(t);
    if (w2 == 0) return RC_FATAL;  // no buffer to copy from or to
    if (op == GET_CURRENCY)
        std::memcpy(as_out(w2), working_currency(), kCurrencySize);
    else
        std::memcpy(working_currency(), as_in(w2), kCurrencySize);
    return RC_OK;
}

std::int16_t handle_read(int op, std::intptr_t w1, std::intptr_t w2, std::intptr_t w3, std::intptr_t w4) {
    if (op == READ_CURRENT) {
        const int t = find_record_type(as_name(w1));
        if (t < 0) return RC_UNKNOWN_RECORD;
        set_working_currency(t);
        if (current_record(working_currency()) == 0) return RC_NO_CURRENT;
        if (w3 == 0) return RC_FATAL;  // no buffer to read into
        read_current_into(t, as_out(w3));
        return RC_OK;
    }
    // READ_FIRST .. READ_FIND: the key operation five codes lower, then the
    // read of the record it reached.
    if (w3 == 0) return RC_FATAL;  // no buffer to read into; nothing moved
    const std::int16_t rc = key_navigate(op - (READ_FIRST - KEY_FIRST), as_name(w1), as_name(w2),
                                         op == READ_FIND ? as_in(w4) : nullptr);
    if (rc != RC_OK) return rc;
    // The key operation found the record type and left it current.
    const int t = state().cur_record_type;
    set_working_currency(t);
    read_current_into(t, as_out(w3));
    return RC_OK;
}

}  // namespace engine
