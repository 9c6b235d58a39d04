// The one engine state block of the process.
#include "engine/state.h"

namespace engine {

namespace {
EngineState g_state;
}  // namespace

EngineState& state() { return g_state; }

void set_file_system(platform::FileSystem* fs) { g_state.fs = fs; }

platform::FileSystem& file_system() {
    return g_state.fs ? *g_state.fs : platform::host_file_system();
}

}  // namespace engine
