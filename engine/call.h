// The engine's recovery point and its handlers. A fatal I/O error (or a
// damaged file that the engine will not walk into) is raised as FatalError by
// the routines that meet it and caught only in db_call, which then returns -1.
#pragma once

#include <cstdint>

namespace engine {

struct FatalError {};

// Abandons the running operation; db_call returns RC_FATAL.
[[noreturn]] void raise_fatal();

// Every handler takes the operation code and the four argument words.
using Handler = std::int16_t (*)(int op, std::intptr_t w1, std::intptr_t w2, std::intptr_t w3,
                                 std::intptr_t w4);

// The handlers of the operation table, each defined by the module that owns
// its operations.
std::int16_t handle_db_open(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);   // dictionary
std::int16_t handle_db_close(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);  // flush
std::int16_t handle_db_flush(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);  // flush
std::int16_t handle_currency(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);  // reading: 3, 4
std::int16_t handle_key_nav(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);   // key_index: 5-9
std::int16_t handle_read(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);      // reading: 10-15
std::int16_t handle_record_add(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);     // writes
std::int16_t handle_record_update(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);  // writes
std::int16_t handle_record_delete(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);  // writes
std::int16_t handle_set_nav(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);   // sets: 19-26
std::int16_t handle_read_owner(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);     // sets
std::int16_t handle_set_connect(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);    // sets
std::int16_t handle_set_disconnect(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t); // sets

// Argument words as the pointers they carry.
inline const char* as_name(std::intptr_t w) { return reinterpret_cast<const char*>(w); }
inline const std::uint8_t* as_in(std::intptr_t w) { return reinterpret_cast<const std::uint8_t*>(w); }
inline std::uint8_t* as_out(std::intptr_t w) { return reinterpret_cast<std::uint8_t*>(w); }

}  // namespace engine
