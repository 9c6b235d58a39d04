// Opening, creating and closing the key and data files; their headers.
#include "engine/files.h"

#include <algorithm>
#include <cstring>

#include "engine/call.h"
#include "engine/dictionary.h"
#include "engine/state.h"

namespace engine {

namespace {

// Whether the running operation opened or used the file with this handle
// through open_key_file / open_data_file.
bool used_by_running_operation(platform::Handle h) {
    const EngineState& s = state();
    for (const FileEntry& e : s.file_table)
        if (e.handle == h) return e.used_by_operation == s.operation;
    return false;
}

// The least recently used file that the running operation has not opened
// itself: the write-back of cached pages may reopen closed key files one
// after another, and none of them may close a file whose header copy the
// operation is changing (reopening it would read the header over from disk).
// Only when every listed file is the operation's is the last one taken.
int victim_position() {
    const auto& list = state().open_files;
    for (int i = kOpenFileLimit - 1; i >= 0; --i)
        if (!used_by_running_operation(list[static_cast<std::size_t>(i)])) return i;
    return kOpenFileLimit - 1;
}

void close_least_recent_if_full() {
    EngineState& s = state();
    if (s.open_files[kOpenFileLimit - 1] == 0) return;
    const int position = victim_position();
    platform::Handle victim = s.open_files[static_cast<std::size_t>(position)];
    for (FileEntry& e : s.file_table) {
        if (e.handle == victim) {
            e.handle = 0;
            e.flags = static_cast<std::uint16_t>(e.flags & ~kWrittenSinceOpen);
        }
    }
    if (position == kOpenFileLimit - 1)
        s.open_files[kOpenFileLimit - 1] = 0;
    else
        remove_from_open_list(victim);
    file_system().close(victim);
}

void move_to_front(platform::Handle h) {
    auto& list = state().open_files;
    if (list.front() == h) return;  // already the most recent
    auto it = std::find(list.begin(), list.end(), h);
    if (it == list.end()) it = list.end() - 1;  // not listed: the last entry falls off (it is empty)
    std::rotate(list.begin(), it, it + 1);
    list.front() = h;
}

void transfer_header(int file_index, std::uint8_t* copy, bool write) {
    EngineState& s = state();
    platform::Handle h = s.file_table[static_cast<std::size_t>(file_index)].handle;
    long n = write ? file_system().write_at(h, 0, copy, kFileHeaderSize)
                   : file_system().read_at(h, 0, copy, kFileHeaderSize);
    if (n != kFileHeaderSize) {
        if (!write) {
            // Leave the file closed, so that the next use opens it and reads
            // the header anew.
            remove_from_open_list(h);
            s.file_table[static_cast<std::size_t>(file_index)].handle = 0;
            file_system().close(h);
        }
        raise_fatal();
    }
    if (write) mark_written(file_index);
}

// `for_operation`: opened or used by the running operation itself (through
// open_key_file / open_data_file), not reopened to write back a page.
void open_file(int record_type, bool key, bool for_operation) {
    EngineState& s = state();
    const int index = key ? key_file_index(record_type) : data_file_index(record_type);
    FileEntry& entry = s.file_table[static_cast<std::size_t>(index)];
    if (for_operation) entry.used_by_operation = s.operation;
    if (entry.handle != 0) {
        move_to_front(entry.handle);
        return;
    }
    const std::string name = key ? key_file_name(record_type) : data_file_name(record_type);
    s.path = s.directory + name;
    platform::FileSystem& fs = file_system();
    const platform::Found found = fs.find(s.path);
    bool create = found == platform::Found::nothing;
    if (create && s.read_only) raise_fatal();  // a read-only open creates nothing
    const platform::Access access = s.read_only ? platform::Access::read : platform::Access::read_write;
    std::uint8_t* copy = key ? key_header(record_type) : data_header(record_type);
    if (create) {
        const auto fresh =
            key ? format::encode_key_header(format::new_key_header(name))
                : format::encode_data_header(format::new_data_header(
                      name, static_cast<std::uint16_t>(
                                slot_length_of(s.record_types[static_cast<std::size_t>(record_type)]))));
        std::memcpy(copy, fresh.data(), kFileHeaderSize);
    }
    close_least_recent_if_full();
    platform::Handle h = 0;
    if (create) {
        h = fs.create_new(s.path);
        // Another process may have created it since the search: open that
        // file and read its header instead of truncating it.
        if (!h && fs.find(s.path) == platform::Found::file) {
            create = false;
            h = fs.open(s.path, access, platform::Share::none);
        }
    } else {
        h = fs.open(s.path, access, platform::Share::none);
    }
    if (!h) raise_fatal();
    entry.handle = h;
    move_to_front(h);
    // A fresh data file has no free slots; one read from disk has a chain
    // this process has not walked.
    if (!key) s.free_slot_tails[static_cast<std::size_t>(record_type)] = create ? 0 : kSlotTailUnknown;
    if (create) {
        transfer_header(index, copy, true);
    } else {
        transfer_header(index, copy, false);
        // A data file whose slots would not fit the record buffers is not
        // worked on.
        if (!key &&
            (slot_length(record_type) > kRecordBufferSize || slot_length(record_type) < format::kSlotHeaderSize)) {
            remove_from_open_list(h);
            entry.handle = 0;
            fs.close(h);
            raise_fatal();
        }
    }
}

}  // namespace

std::string key_file_name(int record_type) { return format::key_file_name(state().file_prefix, record_type); }
std::string data_file_name(int record_type) { return format::data_file_name(state().file_prefix, record_type); }

void open_key_file(int record_type) { open_file(record_type, true, true); }
void open_data_file(int record_type) { open_file(record_type, false, true); }

platform::Handle key_file_handle(int record_type) {
    FileEntry& e = state().file_table[static_cast<std::size_t>(key_file_index(record_type))];
    if (e.handle == 0) open_file(record_type, true, false);
    return e.handle;
}

platform::Handle data_file_handle(int record_type) {
    FileEntry& e = state().file_table[static_cast<std::size_t>(data_file_index(record_type))];
    if (e.handle == 0) open_file(record_type, false, false);
    return e.handle;
}

void read_key_header(int t) { transfer_header(key_file_index(t), key_header(t), false); }
void read_data_header(int t) { transfer_header(data_file_index(t), data_header(t), false); }
void write_key_header(int t) {
    key_file_handle(t);
    transfer_header(key_file_index(t), key_header(t), true);
}
void write_data_header(int t) {
    data_file_handle(t);
    transfer_header(data_file_index(t), data_header(t), true);
}

void mark_written(int file_index) {
    FileEntry& e = state().file_table[static_cast<std::size_t>(file_index)];
    e.flags = static_cast<std::uint16_t>(e.flags | kWrittenSinceOpen);
}

void remove_from_open_list(platform::Handle h) {
    auto& list = state().open_files;
    auto it = std::find(list.begin(), list.end(), h);
    if (it == list.end()) return;
    std::rotate(it, it + 1, list.end());
    list.back() = 0;
}

void replace_in_open_list(platform::Handle old_handle, platform::Handle new_handle) {
    auto& list = state().open_files;
    auto it = std::find(list.begin(), list.end(), old_handle);
    if (it != list.end()) *it = new_handle;
}

}  // namespace engine
