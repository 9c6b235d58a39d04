// DB_FLUSH: write dirty pages, then close and reopen every file written
// since it was opened (closing is what commits a file's data and length).
// DB_CLOSE: write dirty pages, close every open file, free every table.
#include "engine/flush.h"

#include <cstring>

#include "engine/call.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/state.h"
#include "engine/files.h"
#include "engine/page_cache.h"

namespace engine {

// Goes through the file table by index: key files come first, data files after them, so with 3
// record types index 4 is the data file of type 1.
std::int16_t handle_db_flush(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) {
    EngineState& s = state();
    // Has to come before the loop, since only pages already written to a file are committed when
    // it is closed.
    flush_pages();
    const int n = s.record_type_count();
    platform::FileSystem& fs = file_system();
    for (int i = 0; i < 2 * n; ++i) {
        FileEntry& e = s.file_table[static_cast<std::size_t>(i)];
        if ((e.flags & kWrittenSinceOpen) && e.handle != 0) {
            const std::uint8_t* copy = i < n ? key_header(i) : data_header(i - n);
            // The name sits at the start of the header copy and may fill its field without a
            // terminator, hence the bounded length.
            const char* name = reinterpret_cast<const char*>(copy);
            s.path = s.directory + std::string(name, strnlen(name, kFileNameSize));
            platform::Handle old_handle = e.handle;
            // Closed before the reopen because the new handle is asked for with no sharing.
            fs.close(old_handle);
            platform::Handle h = fs.open(s.path, platform::Access::read_write, platform::Share::none);
            // The old handle is already closed, so it must leave both the list and the table
            // before the error is raised. Files further on keep their flags for a later flush.
            if (!h) {
                remove_from_open_list(old_handle);
                e.handle = 0;
                e.flags = static_cast<std::uint16_t>(e.flags & ~kWrittenSinceOpen);
                raise_fatal();
            }
            e.handle = h;
            replace_in_open_list(old_handle, h);
        }
        e.flags = static_cast<std::uint16_t>(e.flags & ~kWrittenSinceOpen);
    }
    return RC_OK;
}

std::int16_t handle_db_close(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) {
    EngineState& s = state();
    flush_pages();
    // Handles are packed at the front of the list, so the first 0 ends it.
    for (platform::Handle h : s.open_files) {
        if (h == 0) break;
        file_system().close(h);
    }
    release_tables();
    return RC_OK;
}

}  // namespace engine

namespace engine {

void abandon_database() {
    EngineState& s = state();
    if (!s.is_open) return;
    for (platform::Handle h : s.open_files)
        if (h != 0) file_system().close(h);
    release_tables();
}

}  // namespace engine
