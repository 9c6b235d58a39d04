// Key index search and navigation: KEY_FIRST .. KEY_FIND.
#include "engine/call.h"
#include "engine/db.h"

namespace engine {

// Not built yet.
std::int16_t handle_key_nav(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return RC_FATAL; }

}  // namespace engine
