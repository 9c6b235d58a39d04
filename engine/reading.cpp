// Record reading and currency: GET_CURRENCY, SET_CURRENCY, and the reads
// READ_FIRST .. READ_FIND and READ_CURRENT.
#include <cstring>

#include "engine/call.h"
#include "engine/currency.h"
#include "engine/db.h"
#include "engine/dictionary.h"

namespace engine {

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

// Not built yet.
std::int16_t handle_read(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return RC_FATAL; }

}  // namespace engine
