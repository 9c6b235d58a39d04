// db_call, the operation table and the thirty wrappers.
#include "engine/call.h"

#include <iterator>
#include <new>

#include "engine/db.h"
#include "engine/state.h"

namespace engine {

// Throws by value and does not return, so a handler may call this at any depth and the unwinding
// ends in the catch clause of db_call. Destructors on the way run as usual.
void raise_fatal() { throw FatalError{}; }

namespace {

// The operation table, indexed by operation code.
constexpr Handler kOperations[] = {
    handle_db_open,        //  0 DB_OPEN
    handle_db_close,       //  1 DB_CLOSE
    handle_db_flush,       //  2 DB_FLUSH
    handle_currency,       //  3 GET_CURRENCY
    handle_currency,       //  4 SET_CURRENCY
    handle_key_nav,        //  5 KEY_FIRST
    handle_key_nav,        //  6 KEY_LAST
    handle_key_nav,        //  7 KEY_NEXT
    handle_key_nav,        //  8 KEY_PREV
    handle_key_nav,        //  9 KEY_FIND
    handle_read,           // 10 READ_FIRST
    handle_read,           // 11 READ_LAST
    handle_read,           // 12 READ_NEXT
    handle_read,           // 13 READ_PREV
    handle_read,           // 14 READ_FIND
    handle_read,           // 15 READ_CURRENT
    handle_record_add,     // 16 RECORD_ADD
    handle_record_update,  // 17 RECORD_UPDATE
    handle_record_delete,  // 18 RECORD_DELETE
    handle_set_nav,        // 19 MEMBER_FIRST
    handle_set_nav,        // 20 MEMBER_LAST
    handle_set_nav,        // 21 MEMBER_NEXT
    handle_set_nav,        // 22 MEMBER_PREV
    handle_set_nav,        // 23 READ_MEMBER_FIRST
    handle_set_nav,        // 24 READ_MEMBER_LAST
    handle_set_nav,        // 25 READ_MEMBER_NEXT
    handle_set_nav,        // 26 READ_MEMBER_PREV
    handle_read_owner,     // 27 READ_OWNER
    handle_set_connect,    // 28 SET_CONNECT
    handle_set_disconnect, // 29 SET_DISCONNECT
};
// Ties the table to codes 0 to 29: a row added or dropped stops the build. Two rows swapped would
// still compile, so the order has to be kept by hand against the numbers beside them.
static_assert(std::size(kOperations) == 30);

}  // namespace
}  // namespace engine

// Every wrapper below ends here. The code is checked against the table and then against the open
// state: DB_OPEN on an open database compares true with true and is refused, and any other
// operation on a closed one compares false with false and is refused too. Only then does the
// handler run, and its result is returned unchanged.
extern "C" int16_t db_call(int op, intptr_t w1, intptr_t w2, intptr_t w3, intptr_t w4) {
    using namespace engine;
    // This has to come first, since op indexes the table without a further check. Codes such as -1
    // or 30 return here and leave the engine state untouched.
    if (op < 0 || op >= static_cast<int>(std::size(kOperations))) return RC_FATAL;
    // The closed engine has no tables to touch; one database at a time.
    if (state().is_open == (op == DB_OPEN)) return RC_FATAL;
    // Counts accepted calls only, as refused ones have already returned. When the counter comes
    // round to 0 it moves on to 1, so no operation runs under number 0.
    if (++state().operation == 0) state().operation = 1;
    try {
        // The code is passed on as well because one handler can serve several rows, as
        // handle_key_nav does for 5 to 9.
        return kOperations[op](op, w1, w2, w3, w4);
    } catch (const FatalError&) {
        // Nothing is rolled back here: what the handler changed before the throw stays as it was
        // left.
        return RC_FATAL;
    } catch (const std::bad_alloc&) {
        // Running out of memory must not leave a C function as an exception. The caller gets the
        // same code as for a fatal I/O error and cannot tell the two apart.
        return RC_FATAL;
    }
}

namespace {
// Turns a pointer into an argument word and drops its const. The handler's choice of as_name,
// as_in or as_out decides how the word is read back, so each wrapper must keep the word order its
// handler expects.
inline intptr_t w(const void* p) { return reinterpret_cast<intptr_t>(p); }
}  // namespace

extern "C" {
// The share mode is the one argument that travels as a plain number and not as a pointer.
int16_t db_open(const char* directory, const char* dictionary_file, int share_mode) {
    return db_call(DB_OPEN, w(directory), w(dictionary_file), share_mode, 0);
}
int16_t db_close(void) { return db_call(DB_CLOSE, 0, 0, 0, 0); }
int16_t db_flush(void) { return db_call(DB_FLUSH, 0, 0, 0, 0); }
int16_t db_get_currency(const char* t, void* c) { return db_call(GET_CURRENCY, w(t), w(c), 0, 0); }
int16_t db_set_currency(const char* t, const void* c) { return db_call(SET_CURRENCY, w(t), w(c), 0, 0); }
int16_t db_key_first(const char* t, const char* f) { return db_call(KEY_FIRST, w(t), w(f), 0, 0); }
int16_t db_key_last(const char* t, const char* f) { return db_call(KEY_LAST, w(t), w(f), 0, 0); }
int16_t db_key_next(const char* t, const char* f) { return db_call(KEY_NEXT, w(t), w(f), 0, 0); }
int16_t db_key_prev(const char* t, const char* f) { return db_call(KEY_PREV, w(t), w(f), 0, 0); }
int16_t db_key_find(const char* t, const char* f, const void* v) {
    return db_call(KEY_FIND, w(t), w(f), w(v), 0);
}
int16_t db_read_first(const char* t, const char* f, void* r) { return db_call(READ_FIRST, w(t), w(f), w(r), 0); }
int16_t db_read_last(const char* t, const char* f, void* r) { return db_call(READ_LAST, w(t), w(f), w(r), 0); }
int16_t db_read_next(const char* t, const char* f, void* r) { return db_call(READ_NEXT, w(t), w(f), w(r), 0); }
int16_t db_read_prev(const char* t, const char* f, void* r) { return db_call(READ_PREV, w(t), w(f), w(r), 0); }
// The record buffer stays in the third word, as in the other reads, so the value sought goes into
// the fourth. In db_key_find, which has no buffer, the value takes the third.
int16_t db_read_find(const char* t, const char* f, void* r, const void* v) {
    return db_call(READ_FIND, w(t), w(f), w(r), w(v));
}
// No field is involved, so the second word is 0 and the buffer keeps its place in the third.
int16_t db_read_current(const char* t, void* r) { return db_call(READ_CURRENT, w(t), 0, w(r), 0); }
int16_t db_record_add(const char* t, const void* r) { return db_call(RECORD_ADD, w(t), w(r), 0, 0); }
int16_t db_record_update(const char* t, const void* r) { return db_call(RECORD_UPDATE, w(t), w(r), 0, 0); }
int16_t db_record_delete(const char* t) { return db_call(RECORD_DELETE, w(t), 0, 0, 0); }
// In the set operations the first word names the owner's type and the second the member's.
int16_t db_member_first(const char* o, const char* m) { return db_call(MEMBER_FIRST, w(o), w(m), 0, 0); }
int16_t db_member_last(const char* o, const char* m) { return db_call(MEMBER_LAST, w(o), w(m), 0, 0); }
int16_t db_member_next(const char* o, const char* m) { return db_call(MEMBER_NEXT, w(o), w(m), 0, 0); }
int16_t db_member_prev(const char* o, const char* m) { return db_call(MEMBER_PREV, w(o), w(m), 0, 0); }
int16_t db_read_member_first(const char* o, const char* m, void* r) {
    return db_call(READ_MEMBER_FIRST, w(o), w(m), w(r), 0);
}
int16_t db_read_member_last(const char* o, const char* m, void* r) {
    return db_call(READ_MEMBER_LAST, w(o), w(m), w(r), 0);
}
int16_t db_read_member_next(const char* o, const char* m, void* r) {
    return db_call(READ_MEMBER_NEXT, w(o), w(m), w(r), 0);
}
int16_t db_read_member_prev(const char* o, const char* m, void* r) {
    return db_call(READ_MEMBER_PREV, w(o), w(m), w(r), 0);
}
int16_t db_read_owner(const char* o, const char* m, void* r) { return db_call(READ_OWNER, w(o), w(m), w(r), 0); }
int16_t db_set_connect(const char* o, const char* m) { return db_call(SET_CONNECT, w(o), w(m), 0, 0); }
int16_t db_set_disconnect(const char* o, const char* m) { return db_call(SET_DISCONNECT, w(o), w(m), 0, 0); }
}
