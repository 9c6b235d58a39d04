// Reading the records of a database's data files directly, without the
// engine (which would create the files of record types that have none, and
// offers no walk over the records of a type without keys): each data file's
// header and free-slot chain, read once; its slots through a window of whole
// slots, so that a reader holds a bounded part of the file at a time; and
// every live record of each type. Also the dictionary, checked as the
// engine would check it before opening the database.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "format/dictionary.h"
#include "platform/file_system.h"

namespace tools {

// Reads the dictionary file `dictionary` in `folder` and checks that the
// engine would open it. False with `error` otherwise.
bool load_checked_dictionary(platform::FileSystem& files, const std::string& folder, const std::string& dictionary, format::Catalog& c,
                             std::string& error);

// One record type's data file: its header and free-slot chain, read once;
// the slots are read as they are needed, so that a reader holds a bounded
// part of the file at a time.
struct DataFile {
    std::string name, path;
    platform::FileSystem* files = nullptr;  // the layer it is read through
    std::size_t slot_length = 0;
    std::uint32_t slots = 0;            // slots below the next slot that the file holds
    std::vector<std::uint32_t> free;    // on the free-slot chain, sorted

    bool live(std::uint32_t a) const {
        return a >= 1 && a <= slots && !std::binary_search(free.begin(), free.end(), a);
    }
    // Place of a live record among the live records, from 1.
    long position(std::uint32_t a) const {
        return static_cast<long>(a) - static_cast<long>(std::lower_bound(free.begin(), free.end(), a) - free.begin());
    }
};

// Reads the header and free-slot chain of record type t's data file in
// `folder` into `d`. Damage met is a line of `warn` each (the slots it
// hides are left out of d.slots or counted free); a file that is missing
// leaves `d` without slots and no warning (missing_data_files says so).
void read_data_file(platform::FileSystem& files, const format::Catalog& c, int t, const std::string& folder,
                    DataFile& d, std::vector<std::string>& warn);

// Reads slots of one data file through a window of whole slots, moved as
// the reads go: in slot order a window of many slots is read at once, and
// far reads move it.
class SlotWindow {
public:
    SlotWindow(const DataFile& d, std::uint32_t span) : d_(d), span_(span) {}
    ~SlotWindow();
    SlotWindow(const SlotWindow&) = delete;
    SlotWindow& operator=(const SlotWindow&) = delete;

    // The slot image of a slot below the file's slot count, or nullptr when
    // it cannot be read.
    const std::uint8_t* slot(std::uint32_t a);

private:
    const DataFile& d_;
    std::uint32_t span_;
    platform::Handle h_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t first_ = 0, count_ = 0;
};

// Slots in a window of about 256 KiB for reading in slot order.
std::uint32_t scan_span(const DataFile& d);

// The data of record type t in a slot image, or nullptr when its data
// offset is damaged.
const std::uint8_t* record_data_in(const format::Catalog& c, int t, const std::uint8_t* slot, std::size_t slot_length);

// Every live record of every record type, in slot order, read from the
// data files as the dump reads them.
struct LiveRecord {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};
// With `owner_types_only` only the record types that own sets are read
// (the others are left empty): what resolving owner references takes.
void read_live_records(platform::FileSystem& files, const std::string& folder, const format::Catalog& c,
                       std::vector<std::vector<LiveRecord>>& by_type, std::vector<std::string>& warnings,
                       bool owner_types_only = false);

}  // namespace tools
