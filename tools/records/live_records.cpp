// Reading each data file's header and free-slot chain, its slots through a
// window, and its live records.
#include "tools/records/live_records.h"

#include "format/catalog.h"
#include "format/data_file.h"
#include "tools/cli/options.h"

namespace tools {

using format::Catalog;

namespace {

std::string type_name(const Catalog& c, int t) { return format::name_of(c.record_types[static_cast<std::size_t>(t)].name); }

}  // namespace

bool load_checked_dictionary(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                             Catalog& c, std::string& error) {
    // Decoding and validation are separate steps: a file may decode and still describe an
    // impossible catalog. The readers below index the catalog's lists without further checks, so
    // they rely on both having passed.
    if (!change::load_dictionary(fs, platform::join_path(folder, dictionary), c, error)) return false;
    std::string problem = format::validate_catalog(c);
    if (!problem.empty()) {
        error = dictionary + ": " + problem;
        return false;
    }
    return true;
}

SlotWindow::~SlotWindow() {
    // The file is opened on the first slot() that needs it, so a window that was never read has no
    // handle to close. The window keeps a reference to its DataFile, which must outlive it.
    if (h_) d_.files->close(h_);
}

// Expects 1 <= a <= d.slots; a larger number would make the unsigned count below 0 or wrap it. The
// pointer leads into the window's buffer and holds only until a later call moves the window, so a
// caller that needs two slots at once must copy the first.
const std::uint8_t* SlotWindow::slot(std::uint32_t a) {
    if (a < first_ || a >= first_ + count_) {
        if (!h_) {
            h_ = d_.files->open(d_.path, platform::Access::read, platform::Share::none);
            if (!h_) return nullptr;
            // The window is the only copy the reader needs: a mapping's
            // pages would stay counted in its memory as the reads go.
            d_.files->read_plainly(h_);
        }
        // The window starts at the wanted slot and is cut at the last one. With a span of 4 and 10
        // slots, asking for slot 9 reads slots 9 and 10.
        const std::uint32_t n = std::min<std::uint32_t>(span_, d_.slots - a + 1);
        buffer_.resize(std::size_t(n) * d_.slot_length);
        const long got = d_.files->read_at(
            h_, format::slot_position(a, static_cast<std::uint32_t>(d_.slot_length)), buffer_.data(), buffer_.size());
        if (got < static_cast<long>(d_.slot_length)) {
            // The buffer no longer matches the old window, so the window is emptied; the next call
            // then reads again instead of returning stale bytes.
            count_ = 0;
            return nullptr;
        }
        first_ = a;
        // A short read keeps only its whole slots: 250 bytes of 100-byte slots make a window of 2.
        count_ = static_cast<std::uint32_t>(std::size_t(got) / d_.slot_length);
    }
    return buffer_.data() + std::size_t(a - first_) * d_.slot_length;
}

std::uint32_t scan_span(const DataFile& d) {
    // Slots of 100 bytes give 2621 per window. The inner maximum avoids dividing by 0 for a
    // DataFile whose header was not accepted, and the outer one keeps at least one slot when a
    // slot is larger than the window.
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, (256u << 10) / std::max<std::size_t>(1, d.slot_length)));
}

void read_data_file(platform::FileSystem& files, const Catalog& c, int t, const std::string& folder, DataFile& d,
                    std::vector<std::string>& warn) {
    const auto& r = c.record_types[static_cast<std::size_t>(t)];
    // The name and path are set before anything can fail, for use in warnings. The slot count is
    // set only after the header has passed its checks, so every early return leaves `d` with 0
    // slots and loops over it do nothing.
    d.name = format::data_file_name(c, t);
    d.path = platform::join_path(folder, d.name);
    d.files = &files;
    const platform::Handle h = files.open(d.path, platform::Access::read, platform::Share::none);
    if (!h) {
        // A file that is not there is the missing_data_files() question;
        // one that is there but cannot be read hides its records.
        if (files.find(d.path) != platform::Found::nothing)
            warn.push_back(d.name + ": cannot be read; no records of " + type_name(c, t) + " dumped");
        return;
    }
    struct Closer {
        platform::FileSystem& files;
        platform::Handle h;
        ~Closer() { files.close(h); }
    } closer{files, h};
    // The free-slot chain's links are read once each.
    files.read_plainly(h);
    auto problem = [&](const std::string& what) { warn.push_back(d.name + ": " + what); };
    const long long size = files.size(h);
    std::uint8_t header[format::kFileHeaderSize] = {};
    // A negative size or a failed header read means the file is unreadable. A file that is merely
    // too short passes this test and gets its own message below.
    if (size < 0 || (size >= format::kFileHeaderSize && files.read_at(h, 0, header, sizeof header) != sizeof header)) {
        warn.push_back(d.name + ": cannot be read; no records of " + type_name(c, t) + " dumped");
        return;
    }
    if (size < format::kFileHeaderSize) {
        problem("header: shorter than 32 bytes; no records dumped");
        return;
    }
    format::DataHeader hd;
    format::decode_data_header(header, hd);
    const std::size_t slot_length = hd.slot_length;
    const int expected = format::slot_length_of(r);
    // Slot positions are computed from this length, so if header and dictionary disagree, no slot
    // could be located or decoded reliably.
    if (slot_length != static_cast<std::size_t>(expected)) {
        problem("header: slot length " + std::to_string(slot_length) + ", the dictionary gives " +
                std::to_string(expected) + "; no records dumped");
        return;
    }
    std::uint32_t next_slot = hd.next_slot;
    // Refused before the subtraction below, which would turn 0 into 4294967295 slots.
    if (next_slot == 0) {
        problem("header: next slot 0; no records dumped");
        return;
    }
    // The next slot is the first one never used: 5 means slots 1 to 4. If the file is too short
    // for them, the count is lowered to the whole slots it holds, so later reads stay within the
    // file.
    std::uint64_t slots = next_slot - 1;
    const std::uint64_t in_file = format::slots_in_file(static_cast<std::uint64_t>(size), static_cast<std::uint32_t>(slot_length));
    if (slots > in_file) {
        problem("header: next slot " + std::to_string(next_slot) + ", but the file ends after slot " +
                std::to_string(in_file) + "; the slots beyond it are not dumped");
        slots = in_file;
    }
    d.slot_length = slot_length;
    d.slots = static_cast<std::uint32_t>(slots);
    const format::FreeSlotChain chain = format::walk_free_slots(
        static_cast<std::uint32_t>(slots), static_cast<std::uint32_t>(slot_length), hd.free_slot_head,
        [&](std::uint64_t position, std::uint8_t* bytes, std::size_t n) {
            return files.read_at(h, position, bytes, n) == static_cast<long>(n);
        });
    d.free = chain.slots;
    if (chain.end == format::FreeSlotChain::End::outside)
        problem("slot " + std::to_string(chain.stop) + ": on the free-slot chain but outside the file's slots");
    else if (chain.end == format::FreeSlotChain::End::loop)
        problem("slot " + std::to_string(chain.stop) + ": the free-slot chain runs in a loop");
    // DataFile::live and DataFile::position search this list by halving, which needs ascending
    // order; the chain itself may visit slots in any order.
    std::sort(d.free.begin(), d.free.end());
}

const std::uint8_t* record_data_in(const Catalog& c, int t, const std::uint8_t* slot, std::size_t slot_length) {
    const std::size_t offset = format::slot_data_offset(slot);
    // The offset comes from the slot itself and may be damaged. With 40 data bytes in a 64-byte
    // slot, offset 24 just fits and 25 is refused.
    if (offset + c.record_types[static_cast<std::size_t>(t)].data_length > slot_length) return nullptr;
    return slot + offset;
}

void read_live_records(platform::FileSystem& fs, const std::string& folder, const Catalog& c, std::vector<std::vector<LiveRecord>>& by_type,
                       std::vector<std::string>& warnings, bool owner_types_only) {
    // Each type gets its entry even when it is skipped or its file is missing, so callers can
    // index by record type number.
    by_type.assign(c.record_types.size(), {});
    for (std::size_t t = 0; t < c.record_types.size(); ++t) {
        if (owner_types_only && c.record_types[t].owner_of_count == 0) continue;
        DataFile d;
        read_data_file(fs, c, static_cast<int>(t), folder, d, warnings);
        const std::size_t length = c.record_types[t].data_length;
        SlotWindow window(d, scan_span(d));
        for (std::uint32_t a = 1; a <= d.slots; ++a) {
            if (!d.live(a)) continue;
            const std::uint8_t* s = window.slot(a);
            if (!s) {
                warnings.push_back(d.name + ": slot " + std::to_string(a) + ": cannot be read");
                // An unreadable slot ends this type but keeps the records gathered so far; a bad
                // data offset, below, costs only its own record.
                break;
            }
            const std::size_t offset = format::slot_data_offset(s);
            if (offset + length > d.slot_length) {
                warnings.push_back(d.name + ": slot " + std::to_string(a) + ": its data offset lies outside the slot");
                continue;
            }
            // The data is copied because the next slot() may overwrite the window.
            by_type[t].push_back({a, std::vector<std::uint8_t>(s + offset, s + offset + length)});
        }
    }
}

}  // namespace tools
