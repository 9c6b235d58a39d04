// DB_OPEN, the catalog and the name lookups.
#include "engine/dictionary.h"
#include "engine/state.h"

#include <cstring>
#include <new>

#include "format/bytes.h"
#include "engine/call.h"
#include "engine/db.h"

namespace engine {

// Turns a dictionary file into the working state of an open database and resolves names against
// it. Opening reads and validates a separate catalog, moves it into the state only when that
// succeeded, then sizes the working tables by its record type count and builds the name index.
// Lookups ask that index first and fall back to a scan. Field and set lookups search within the
// current record type, so the record type has to be looked up before them.
int field_offset(int record_type, int field_index) { return format::field_offset(state(), record_type, field_index); }

namespace {

// The index's answer, else the scan's.
template <typename Scan>
NameAnswer answer_of(NameKind kind, int t, const char* name, Scan scan) {
    // The scan comes in as a callable so that it runs only when the index returns no answer.
    const NameAnswer* a = indexed_answer(state().names, kind, t, name);
    return a ? *a : scan();
}

}  // namespace

int find_record_type(const char* name) {
    EngineState& s = state();
    const NameAnswer a =
        answer_of(NameKind::record_type, 0, name, [&] { return scan_record_type(s, name); });
    // A negative current leaves the previous record type in place; the caller gets found either
    // way.
    if (a.current >= 0) s.cur_record_type = a.current;
    return a.found;
}

int find_field(const char* name) {
    EngineState& s = state();
    const int t = s.cur_record_type;
    const NameAnswer a = answer_of(NameKind::field, t, name, [&] { return scan_field(s, t, name); });
    if (a.current >= 0) s.cur_field = a.current;
    return a.found;
}

int owner_of_link_at(int record_type, int ordinal) { return format::owner_of_link_at(state(), record_type, ordinal); }

int member_of_link_at(int record_type, int ordinal) {
    return format::member_of_link_at(state(), record_type, ordinal);
}

int find_owner_of(const char* member_name) {
    EngineState& s = state();
    const int t = s.cur_record_type;
    const NameAnswer a =
        answer_of(NameKind::owner_of, t, member_name, [&] { return scan_owner_of(s, t, member_name); });
    if (a.current >= 0) s.cur_owner_of = a.current;
    return a.found;
}

int find_member_of(const char* owner_name) {
    EngineState& s = state();
    const int t = s.cur_record_type;
    const NameAnswer a =
        answer_of(NameKind::member_of, t, owner_name, [&] { return scan_member_of(s, t, owner_name); });
    if (a.current >= 0) s.cur_member_of = a.current;
    return a.found;
}

// Also cleans up after a failed allocation in handle_db_open, so it has to cope with partly filled
// tables. File handles are dropped here without being closed; closing them is the caller's job
// beforehand.
void release_tables() {
    EngineState& s = state();
    s.header.fill(0);
    // Released in the order the tables are listed for DB_CLOSE.
    s.names = NameIndex{};
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<RecordTypeEntry>().swap(s.record_types);
    std::vector<FieldEntry>().swap(s.fields);
    std::vector<MemberOfLink>().swap(s.member_of);
    std::vector<OwnerOfLink>().swap(s.owner_of);
    std::vector<PageBuffer>().swap(s.buffers);
    std::vector<std::uint8_t>().swap(s.lru);
    std::vector<std::uint8_t>().swap(s.zero_block);
    std::vector<std::uint8_t>().swap(s.record_buffers);
    std::vector<FileEntry>().swap(s.file_table);
    std::vector<platform::Handle>().swap(s.open_files);
    std::vector<std::uint8_t>().swap(s.key_headers);
    std::vector<std::uint8_t>().swap(s.data_headers);
    std::vector<std::uint8_t>().swap(s.currency);
    std::vector<std::uint32_t>().swap(s.free_slot_tails);
    s.file_prefix.clear();
    s.directory.clear();
    s.path.clear();
    s.cur_record_type = s.cur_field = s.cur_member_of = s.cur_owner_of = 0;
    s.working_currency = 0;
    s.is_open = false;
    s.read_only = false;
}

namespace {

// Reads the dictionary file into a catalog with one read for the header and
// one for each array. Returns false on a failed or short read.
bool read_dictionary(platform::FileSystem& fs, platform::Handle h, Catalog& cat) {
    std::uint8_t header[kDictionaryHeaderSize];
    if (fs.read_at(h, 0, header, sizeof header) != kDictionaryHeaderSize) return false;
    DictionaryCounts n = dictionary_counts(header);
    if (n.record_types == 0 || n.fields == 0) return false;
    // The size follows from counts in the file, so this allocation may throw; handle_db_open
    // catches it.
    std::vector<std::uint8_t> image(n.file_size());
    std::memcpy(image.data(), header, sizeof header);
    // The order is the file's own and matches the one build_dictionary writes; changing it here
    // would pair sizes with the wrong offsets.
    const std::size_t sizes[] = {std::size_t(kRecordTypeEntrySize) * n.record_types,
                                 std::size_t(kMemberOfLinkSize) * n.member_of_links,
                                 std::size_t(kOwnerOfLinkSize) * n.owner_of_links,
                                 std::size_t(kFieldEntrySize) * n.fields};
    std::size_t offset = kDictionaryHeaderSize;
    for (std::size_t size : sizes) {
        if (size == 0) continue;  // an absent array
        if (fs.read_at(h, offset, image.data() + offset, size) != static_cast<long>(size)) return false;
        offset += size;
    }
    return decode_dictionary(image.data(), image.size(), cat);
}

}  // namespace

std::int16_t handle_db_open(int, std::intptr_t w1, std::intptr_t w2, std::intptr_t w3, std::intptr_t) {
    EngineState& s = state();
    platform::FileSystem& fs = file_system();
    const char* dir = as_name(w1);
    const char* dict_name = as_name(w2);
    if (!dict_name) return RC_FATAL;

    // The file name is appended as it stands, so a given directory must end in its separator:
    // "DATA\" and "APP.DIC" give "DATA\APP.DIC", while "DATA" would give "DATAAPP.DIC".
    std::string directory = (dir && *dir) ? std::string(dir) : std::string(".\\");
    std::string dict_path = directory + dict_name;

    platform::Handle h = fs.open(dict_path, s.read_only ? platform::Access::read : platform::Access::read_write,
                                 platform::share_from_bits(static_cast<int>(w3)));
    if (!h) return RC_FATAL;
    Catalog cat;
    bool ok = false;
    // Caught here rather than further out so that the dictionary handle is still closed below.
    try {
        ok = read_dictionary(fs, h, cat);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    fs.close(h);
    // Nothing in the engine state has changed yet, so a rejected dictionary needs no release.
    if (!ok || !validate_catalog(cat).empty()) return RC_FATAL;

    try {
        // Taken before the move below, which empties the catalog's vectors.
        const std::size_t n = cat.record_types.size();
        s.directory = std::move(directory);
        s.path.clear();
        // Assigns only the catalog part of the state; the other members keep their values.
        static_cast<Catalog&>(s) = std::move(cat);
        // The working tables, in this order.
        s.buffers.assign(kPageBuffers, PageBuffer{});
        s.lru.resize(kPageBuffers);
        // Starts as the identity order 0, 1, 2 and so on. Entries are single bytes, so
        // kPageBuffers must not exceed 256.
        for (int i = 0; i < kPageBuffers; ++i) s.lru[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        s.zero_block.assign(kZeroBlockSize, 0);
        s.record_buffers.assign(4 * kRecordBufferSize, 0);
        // One entry for the key file and one for the data file of each record type: 3 types give 6
        // entries.
        s.file_table.assign(2 * n, FileEntry{});
        s.open_files.assign(kOpenFileLimit, 0);
        s.key_headers.assign(n * kFileHeaderSize, 0);
        s.data_headers.assign(n * kFileHeaderSize, 0);
        s.currency.assign(n * kCurrencySize, 0);
        s.free_slot_tails.assign(n, kSlotTailUnknown);
        // Built last, since it reads the catalog already moved into the state.
        s.names = build_name_index(s);
    } catch (const std::bad_alloc&) {
        release_tables();
        return RC_FATAL;
    }
    s.cur_record_type = s.cur_field = s.cur_member_of = s.cur_owner_of = 0;
    s.working_currency = 0;
    s.is_open = true;
    return RC_OK;
}

}  // namespace engine
