// Set operations: MEMBER_FIRST .. READ_MEMBER_PREV, READ_OWNER, SET_CONNECT,
// SET_DISCONNECT.
#include "engine/call.h"
#include "engine/db.h"

namespace engine {

// Not built yet.
std::int16_t handle_set_nav(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return RC_FATAL; }
std::int16_t handle_read_owner(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return RC_FATAL; }
std::int16_t handle_set_connect(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return RC_FATAL; }
std::int16_t handle_set_disconnect(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return RC_FATAL; }

}  // namespace engine
