// Record writes: RECORD_ADD, RECORD_UPDATE, RECORD_DELETE.
#include "engine/call.h"
#include "engine/db.h"

namespace engine {

// Not built yet.
std::int16_t handle_record_add(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return RC_FATAL; }
std::int16_t handle_record_update(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return RC_FATAL; }
std::int16_t handle_record_delete(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return RC_FATAL; }

}  // namespace engine
