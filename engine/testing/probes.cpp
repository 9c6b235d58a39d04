// Test access to the engine's state block (engine/testing/probes.h).
#include "engine/testing/probes.h"

#include "engine/files.h"
#include "engine/state.h"

namespace engine::testing {

// The pointer leads into the live buffer, not to a copy, so it shows whatever that buffer holds
// later.
const std::uint8_t* cached_key_page(int record_type, int field, std::uint16_t page) {
    for (const PageBuffer& b : state().buffers)
        if (b.page == page && b.owner == record_type && b.key_field == field) return b.image;
    return nullptr;
}

// `field` indexes the table of all types' fields (first_field + i), not the type's own.
void set_current_field(int record_type, int field) {
    state().cur_record_type = record_type;
    state().cur_field = field;
}

int file_of_handle(platform::Handle handle) {
    const EngineState& s = state();
    // With 3 record types, index 4 is type 1's data file.
    for (std::size_t i = 0; i < s.file_table.size(); ++i)
        if (s.file_table[i].handle == handle) return static_cast<int>(i);
    return -1;
}

// Without the engine:: qualifier this would call itself endlessly.
int slot_length(int record_type) { return engine::slot_length(record_type); }

std::string open_directory() { return state().is_open ? state().directory : std::string(); }

}  // namespace engine::testing
