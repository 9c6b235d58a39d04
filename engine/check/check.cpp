// The invariant checker: reads a record type's files as they stand (cached
// key pages first, then the files) and reports what breaks the rules of the
// data file, the key chains, the free chains and the set occurrences.
#include "engine/check/check.h"

#include <algorithm>
#include <cstring>

#include "engine/compare.h"
#include "engine/dictionary.h"
#include "engine/files.h"
#include "engine/page_cache.h"
#include "engine/records.h"
#include "engine/state.h"
#include "format/data_file.h"
#include "format/key_file.h"

namespace engine {

namespace {

// A database file read without touching the engine's file table: the
// engine's own handle when it has the file open, otherwise a read-only
// handle of our own that is closed again.
struct FileReader {
    // Zero means no handle. With exists set and handle still 0 the file was found but could not be
    // opened, which callers report; with exists false they treat the type as having no file.
    platform::Handle handle = 0;
    // Set only for a handle this constructor opened, so the destructor leaves the engine's own
    // handle open.
    bool own = false;
    bool exists = false;
    bool engine_open = false;

    FileReader(int file_index, const std::string& name) {
        EngineState& s = state();
        handle = s.file_table[static_cast<std::size_t>(file_index)].handle;
        if (handle != 0) {
            exists = engine_open = true;
            return;
        }
        const std::string path = s.directory + name;
        platform::FileSystem& fs = file_system();
        if (fs.find(path) != platform::Found::file) return;
        exists = true;
        handle = fs.open(path, platform::Access::read, platform::Share::none);
        own = handle != 0;
    }
    ~FileReader() {
        if (own) file_system().close(handle);
    }
    // A copy would hold the same handle and close it a second time.
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool opened() const { return handle != 0; }
    // A read that comes up short counts as a failure, so callers never work on a partly filled
    // buffer.
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
        return file_system().read_at(handle, offset, out, n) == static_cast<long>(n);
    }
    long long size() const { return file_system().size(handle); }
};

// What a slot counts as during the check: free when the free-slot chain reaches it, live
// otherwise.
enum class Slot : std::uint8_t { live, free };

// A record type's data file as read for one check.
struct CheckedData {
    std::string name;
    // Stays false on every early return of read_checked_data; check_record_type then skips the
    // keys and check_set skips the set, since the slots cannot be relied on.
    bool usable = false;  // the slots below could be read
    int slot_length = 0;
    std::uint32_t handed_out = 0;  // next_slot - 1
    std::uint32_t slots = 0;       // slots handed out that the file covers
    std::vector<std::uint8_t> images;
    std::vector<Slot> states;  // by address; [0] unused

    // Points into images, so a view is good only while that vector is left as it is.
    format::SlotImages view() const { return {images.data(), std::size_t(slot_length), slots}; }
    const std::uint8_t* slot(std::uint32_t a) const { return view().slot(a); }
    // The range test comes before the index, so an address taken straight from a key entry or a
    // set pointer may be passed in: 0 and addresses past the last slot read are simply not live.
    bool live(std::uint32_t a) const { return a >= 1 && a <= slots && states[a] == Slot::live; }
};

using format::page_label;
using format::slot_label;

// Collects problems. With a null `out` it drops them, which lets check_set read a member type's
// file without reporting that file's faults a second time.
struct Sink {
    std::vector<Problem>* out;
    void add(const std::string& file, const std::string& where, const std::string& what) const {
        if (out) out->push_back({file, where, what});
    }
};

// Does no range check: t must be a valid record type index, which check_record_type tests before
// anything here is called.
const RecordTypeEntry& entry_of(int t) { return state().record_types[static_cast<std::size_t>(t)]; }

// The 32-byte header: the engine's working copy while it has the file open,
// else the file's own.
bool read_header(const FileReader& f, const std::uint8_t* copy, std::uint8_t* header) {
    if (f.engine_open) {
        std::memcpy(header, copy, kFileHeaderSize);
        return true;
    }
    return f.read(0, header, kFileHeaderSize);
}

void check_file_name(const Sink& sink, const std::string& name, const std::uint8_t* header) {
    if (!format::holds_file_name(header, name)) sink.add(name, "header", "file_name does not hold the file's own name");
}

// The record's data in a slot, or nullptr when its data_offset puts it
// behind the slot's end.
const std::uint8_t* record_data(int t, const CheckedData& d, std::uint32_t a) {
    // The offset is the one stored in the slot, not the one computed for the type, so it must be
    // held against the slot's length before use: in slots of 40 bytes with 20 bytes of data, a
    // stored offset of 24 would reach byte 44 and gives nullptr. The address must already be known
    // to be within the slots read.
    const std::uint8_t* s = d.slot(a);
    const int offset = format::slot_data_offset(s);
    if (offset + entry_of(t).data_length > d.slot_length) return nullptr;
    return s + offset;
}

// Reads the header, then all slots in one block, then walks the free-slot chain to tell free slots
// from live ones. Problems go to the sink as they are met; those that make the slots unreadable
// return early with usable still false, the others let the check go on.
CheckedData read_checked_data(int t, const Sink& sink) {
    CheckedData d;
    d.name = data_file_name(t);
    const RecordTypeEntry& rt = entry_of(t);
    FileReader f(data_file_index(t), d.name);
    if (!f.exists) {
        // With slots at 0 the key and set checks see an empty record type rather than an
        // unreadable one.
        d.usable = true;  // no file yet: no records
        d.states.assign(1, Slot::free);
        return d;
    }
    if (!f.opened()) {
        sink.add(d.name, "", "cannot be opened");
        return d;
    }
    std::uint8_t h[kFileHeaderSize];
    format::DataHeader header;
    if (!read_header(f, data_header(t), h) || !format::decode_data_header(h, header)) {
        sink.add(d.name, "header", "cannot be read: the file is shorter than 32 bytes");
        return d;
    }
    check_file_name(sink, d.name, h);
    const int length = header.slot_length;
    const int needed = slot_length_of(rt);
    if (length != needed)
        sink.add(d.name, "header",
                 "slot_length is " + std::to_string(length) + ", the record type's slots are " + std::to_string(needed));
    // Slots shorter than the type needs cannot hold its fields, and ones above the record buffer
    // size are not read at all. A longer slot within that limit has been reported but is still
    // checked, with the header's length as the stride: where 40 is needed, 44 goes on and 36 stops
    // here.
    if (length < needed || length > kRecordBufferSize) return d;
    const std::uint32_t next = header.next_slot;
    // Must be caught before the subtraction below, which would wrap 0 to 4294967295 slots.
    if (next == 0) {
        sink.add(d.name, "header", "next_slot is 0");
        return d;
    }
    d.slot_length = length;
    // Slots are numbered from 1, so a next_slot of 1 means that none has been handed out.
    d.handed_out = next - 1;
    const long long size = f.size();
    const std::uint64_t covered = size > 0 ? format::slots_in_file(std::uint64_t(size), std::uint32_t(length)) : 0;
    d.slots = d.handed_out;
    if (covered < d.handed_out) {
        sink.add(d.name, "header",
                 "next_slot is " + std::to_string(next) + " but the file ends after slot " + std::to_string(covered));
        // Everything after this is bounded by what the file holds. With next_slot 11 and a file
        // that ends after slot 7, handed_out stays 10 and slots becomes 7; handed_out is kept to
        // tell a chain link beyond the file's end (8 to 10) from one never handed out (11 and up).
        d.slots = static_cast<std::uint32_t>(covered);
    }
    d.images.resize(std::size_t(d.slots) * std::size_t(length));
    if (d.slots > 0 && !f.read(kFileHeaderSize, d.images.data(), d.images.size())) {
        sink.add(d.name, "", "the slots cannot be read");
        return d;
    }
    // Every slot starts as live and only the chain below makes it free, so free slots behind a
    // break in that chain are checked as live records.
    d.states.assign(std::size_t(d.slots) + 1, Slot::live);

    // The free-slot chain: each step marks another slot free or stops.
    const format::FreeSlotChain chain = format::walk_free_slots(d.view(), header.free_slot_head);
    for (std::uint32_t a : chain.slots) d.states[a] = Slot::free;
    // The place that holds the bad link, not the slot it names: the last slot walked, or the
    // header when the head itself is bad. If the header names 5, slot 5 names 3 and slot 3 names
    // 99 in a file of 10 slots, the problem is put at slot 3 and names slot 99.
    const std::string from = chain.slots.empty() ? "header" : slot_label(chain.slots.back());
    const std::uint32_t a = chain.stop;
    if (chain.end == format::FreeSlotChain::End::outside)
        sink.add(d.name, from,
                 "the free-slot chain names slot " + std::to_string(a) +
                     (a > d.handed_out ? ", which was never handed out" : ", which lies beyond the file's end"));
    else if (chain.end == format::FreeSlotChain::End::loop)
        sink.add(d.name, from, "the free-slot chain comes back to slot " + std::to_string(a));

    // This overload computes the offset the record type calls for; the one used in the loop reads
    // what the slot itself stores.
    const int data_offset = format::slot_data_offset(rt);
    for (std::uint32_t a = 1; a <= d.slots; ++a) {
        if (!d.live(a)) continue;
        const std::uint8_t* s = d.slot(a);
        if (slot_data_offset(s) != data_offset)
            sink.add(d.name, slot_label(a),
                     "data_offset is " + std::to_string(slot_data_offset(s)) + ", expected " + std::to_string(data_offset));
        if (slot_free_link(s) != 0) sink.add(d.name, slot_label(a), "a live record whose free_link is not 0");
    }
    d.usable = true;
    return d;
}

// A key page as the engine sees it: the cached image when a buffer holds
// it, else the page from the file.
bool read_key_page(int t, const FileReader& f, unsigned page, std::uint8_t* out) {
    // Page numbers repeat from one key file to the next, so the owner has to match as well as the
    // page. The image is copied out without touching the buffer's place in the cache.
    for (int b = 0; b < kPageBuffers; ++b) {
        const PageBuffer& pb = state().buffers[static_cast<std::size_t>(b)];
        if (pb.page == page && pb.owner == t) {
            std::memcpy(out, pb.image, kPageSize);
            return true;
        }
    }
    // The cast loses nothing: callers have tested the page against the page table, which has at
    // most 65536 entries.
    return f.read(page_offset(static_cast<std::uint16_t>(page)), out, kPageSize);
}

// Where a page has been met so far. One table serves all keys of a record type and then its
// free-page chain, so a page claimed by two chains shows up at the second.
enum class Page : std::uint8_t { unseen, keyed, free };

// One key chain: links, counts, sizes, flags, order, and one entry per live
// record holding the record's value. Returns false when the walk stopped
// before the chain's end.
bool check_key(int t, int field, const CheckedData& d, const FileReader& f, const std::uint8_t* header,
               std::vector<Page>& pages, const Sink& sink) {
    // Follows right_page from the key's first page, checks each page and its entries, and counts
    // the entries that name each live slot. A second pass over the slots then finds records with
    // no entry or with several. Faults that leave the rest of the chain unreadable end the walk;
    // others are reported and passed over.
    const EngineState& s = state();
    const FieldEntry& fe = s.fields[static_cast<std::size_t>(field)];
    const std::string key_name = key_file_name(t);
    const std::string label = std::string("key ") + fe.name;
    const int offset = field_offset(t, field);
    const int size = format::key_entry_size(fe.length);
    const int capacity = format::page_capacity(size);
    std::vector<std::uint32_t> entries_of(std::size_t(d.slots) + 1, 0);
    std::uint8_t img[kPageSize];
    // The value of the entry just ahead, kept across page boundaries so that the first entry of a
    // page is also held against the last entry of the page to its left.
    std::uint8_t previous[kPageSize];
    bool have_previous = false;
    bool complete = true;

    // Where the link to the current page was read, so that a bad link is reported at its source;
    // `before` is the page number the next page's left_page has to hold, 0 for the first page.
    std::string from = "header";
    unsigned before = 0;
    for (unsigned p = format::header_first_page(header, fe.key_number); p != 0;) {
        // Tested before the table is indexed, since p comes straight from the file or the cache.
        if (p >= pages.size()) {
            sink.add(key_name, from, label + " names page " + std::to_string(p) + ", which was never handed out");
            complete = false;
            break;
        }
        // Also what makes the walk end: each round needs a page not yet seen, so a looping chain
        // stops at the first page it returns to.
        if (pages[p] != Page::unseen) {
            sink.add(key_name, from, label + " comes to page " + std::to_string(p) + ", which is already in a chain");
            complete = false;
            break;
        }
        pages[p] = Page::keyed;
        if (!read_key_page(t, f, p, img)) {
            sink.add(key_name, page_label(p), "cannot be read");
            complete = false;
            break;
        }
        const std::string where = page_label(p);
        if (left_page(img) != before)
            sink.add(key_name, where,
                     label + ": left_page is " + std::to_string(left_page(img)) + ", expected " + std::to_string(before));
        // Entries are located by this size, so with another size on the page none of them could be
        // read properly and the walk stops.
        if (entry_size(img) != size) {
            sink.add(key_name, where,
                     label + ": entry_size is " + std::to_string(entry_size(img)) + ", expected " + std::to_string(size));
            complete = false;
            break;
        }
        const int count = entry_count(img);
        // Keeps every entry read below, and the start of the tail, inside the page image. An empty
        // page does not belong in a chain, so 0 is a problem too.
        if (count < 1 || count > capacity) {
            sink.add(key_name, where,
                     label + ": entry_count is " + std::to_string(count) + ", capacity " + std::to_string(capacity));
            complete = false;
            break;
        }
        // The full flag has to be set exactly at capacity: on a page that takes 50 entries, 49
        // call for flags of 0 and 50 for kPageFull.
        const int flags = count == capacity ? kPageFull : 0;
        if (page_flags(img) != flags)
            sink.add(key_name, where,
                     label + ": page_flags is " + std::to_string(page_flags(img)) + ", expected " + std::to_string(flags));
        const std::uint8_t* tail = img + kPageHeaderSize + count * size;
        if (std::any_of(tail, static_cast<const std::uint8_t*>(img + kPageSize), [](std::uint8_t b) { return b != 0; }))
            sink.add(key_name, where, label + ": bytes behind the last entry are not 0");

        // Entries count from 1, and an entry's value starts four bytes into it.
        for (int i = 1; i <= count; ++i) {
            const std::uint8_t* e = entry_at(img, size, i);
            const std::string at = where + " entry " + std::to_string(i);
            // Only a value that orders lower is a problem; equal neighbours are allowed, so
            // duplicate key values pass.
            if (have_previous && compare_key(fe, previous, e + 4) > 0)
                sink.add(key_name, at, label + ": the value orders before the entry ahead of it");
            // Done before the address is tested, so an entry with a bad address still takes part
            // in the order check of the one after it.
            std::memcpy(previous, e + 4, fe.length);
            have_previous = true;
            const std::uint32_t a = format::entry_address(e);
            // Guards both the count and the slot lookup below against an address outside the slots
            // read.
            if (!d.live(a)) {
                sink.add(key_name, at, label + ": names slot " + std::to_string(a) + ", which is not a live record");
                continue;
            }
            ++entries_of[a];
            const std::uint8_t* data = record_data(t, d, a);
            // Equality is compare_key's, so text of more than one byte that differs only in the
            // case of a to z, or behind its terminating zero, counts as the same value.
            if (data && compare_key(fe, e + 4, data + offset) != 0)
                sink.add(key_name, at, label + ": the value differs from the one slot " + std::to_string(a) + " holds");
        }
        before = p;
        from = where;
        p = right_page(img);
    }

    for (std::uint32_t a = 1; a <= d.slots; ++a) {
        if (!d.live(a)) continue;
        // A chain that breaks off hides the rest of its entries from the
        // engine too: every record not met in what can be read is missing.
        if (entries_of[a] == 0)
            sink.add(d.name, slot_label(a),
                     "has no entry in " + std::string(complete ? "" : "the part that can be read of ") + label + " of " +
                         key_name);
        else if (entries_of[a] > 1)
            sink.add(d.name, slot_label(a), "has " + std::to_string(entries_of[a]) + " entries in " + label + " of " + key_name);
    }
    return complete;
}

// Gathers the type's key fields, walks each key's chain and then the free-page chain over one
// shared page table, and last looks for pages that none of them reached.
void check_keys(int t, const CheckedData& d, const Sink& sink) {
    const EngineState& s = state();
    const RecordTypeEntry& rt = entry_of(t);
    std::vector<int> key_fields;
    bool number_used[kMaxKeys] = {};
    for (int i = 0; i < rt.field_count; ++i) {
        const int f = rt.first_field + i;
        if (s.fields[static_cast<std::size_t>(f)].flags & kFieldIsKey) {
            key_fields.push_back(f);
            number_used[s.fields[static_cast<std::size_t>(f)].key_number] = true;
        }
    }
    const std::string name = key_file_name(t);
    FileReader f(key_file_index(t), name);
    std::uint32_t records = 0;
    for (std::uint32_t a = 1; a <= d.slots; ++a) records += d.live(a) ? 1 : 0;
    // A missing key file is a problem only when there is a key and at least one live record that
    // should have an entry in it.
    if (!f.exists) {
        if (!key_fields.empty() && records > 0)
            sink.add(name, "", "is missing, but the record type has " + std::to_string(records) + " records");
        return;
    }
    if (!f.opened()) {
        sink.add(name, "", "cannot be opened");
        return;
    }
    std::uint8_t h[kFileHeaderSize];
    if (!read_header(f, key_header(t), h)) {
        sink.add(name, "header", "cannot be read: the file is shorter than 32 bytes");
        return;
    }
    check_file_name(sink, name, h);
    format::KeyHeader header;
    format::decode_key_header(h, header);
    unsigned next = header.next_page;
    if (next == 0) {
        sink.add(name, "header", "next_page is 0");
        next = 65536;  // every page number may be in use
    }
    // A key number without a field has no chain to walk, so a first page under it could only be a
    // stray link.
    for (int k = 0; k < kMaxKeys; ++k)
        if (!number_used[k] && header.first_page[static_cast<std::size_t>(k)] != 0)
            sink.add(name, "header", "first_page of key number " + std::to_string(k) + ", which no field uses, is not 0");

    std::vector<Page> pages(next, Page::unseen);  // by page number; [0] unused
    // A link of 0 ends a chain, so page 0 can never be reached and is marked as taken.
    pages[0] = Page::keyed;
    bool complete = true;
    // check_key stands first in the condition so that it runs for every key; behind `complete &&`
    // the keys after the first broken one would go unchecked.
    for (int field : key_fields) complete = check_key(t, field, d, f, h, pages, sink) && complete;

    // The free-page chain: each step marks another page free or stops.
    std::uint8_t img[kPageSize];
    std::string from = "header";
    // Runs after the key chains, so a page that is both in a key and on this chain is reported
    // here. As in check_key, each round needs an unseen page, which bounds the walk.
    for (unsigned p = header.free_page_head; p != 0;) {
        if (p >= pages.size()) {
            sink.add(name, from, "the free-page chain names page " + std::to_string(p) + ", which was never handed out");
            complete = false;
            break;
        }
        if (pages[p] != Page::unseen) {
            sink.add(name, from,
                     "the free-page chain comes to page " + std::to_string(p) +
                         (pages[p] == Page::free ? " again" : ", which is in a key chain"));
            complete = false;
            break;
        }
        pages[p] = Page::free;
        if (!read_key_page(t, f, p, img)) {
            sink.add(name, page_label(p), "cannot be read");
            complete = false;
            break;
        }
        bool blank = true;
        // Bytes 2 and 3 are left out because they hold the link to the next free page; every other
        // byte has to be 0.
        for (int i = 0; i < kPageSize; ++i)
            if (img[i] != 0 && i != 2 && i != 3) blank = false;
        if (!blank) sink.add(name, page_label(p), "a free page holds more than its link");
        from = page_label(p);
        p = right_page(img);
    }
    // Unreached pages mean something only when every chain was followed to its end, as the pages
    // behind a break would all be listed otherwise. With next_page 0 the table covers all 65536
    // numbers, whether pages were handed out for them or not.
    if (complete && header.next_page != 0)
        for (unsigned p = 1; p < pages.size(); ++p)
            if (pages[p] == Page::unseen) sink.add(name, page_label(p), "is in no key chain and not on the free-page chain");
}

// Every occurrence of the set at `ordinal` of t's owner-of chain, and every
// member of the set that names an owner.
void check_set(int t, int ordinal, const CheckedData& owners, const Sink& sink) {
    // Walks every live owner's chain and notes which owner claimed each member, then goes over the
    // members to find those that name an owner without being in a chain.
    const EngineState& s = state();
    const OwnerOfLink& link = s.owner_of[static_cast<std::size_t>(owner_of_link_at(t, ordinal))];
    const int mt = link.member_type;
    // Only the first set of a pair can be reached by name.
    for (int o = 0; o < ordinal; ++o)
        if (s.owner_of[static_cast<std::size_t>(owner_of_link_at(t, o))].member_type == mt) return;
    // Negative when the member type has no link back to this owner type, which leaves no member
    // pointers to check.
    const int member_ordinal = format::member_ordinal_of(s, mt, t);
    if (member_ordinal < 0) return;

    CheckedData loaded;
    if (mt != t) loaded = read_checked_data(mt, Sink{nullptr});  // its own check reports its file
    // A set whose owner and member are the same type uses the slots already read instead of
    // reading the file again.
    const CheckedData& members = mt == t ? owners : loaded;
    if (!owners.usable || !members.usable) return;
    const std::string label = std::string("set ") + entry_of(t).name + "/" + entry_of(mt).name;
    const int q_offset = member_pointers_offset(mt, member_ordinal);
    // By member slot, the owner slot whose chain reached it, 0 for none. It is kept over all
    // owners, so it shows both a chain that loops and a member in two chains.
    std::vector<std::uint32_t> claimed_by(std::size_t(members.slots) + 1, 0);

    for (std::uint32_t o = 1; o <= owners.slots; ++o) {
        if (!owners.live(o)) continue;
        const format::OwnerPointers op = format::owner_pointers(owners.slot(o) + owner_pointers_offset(ordinal));
        const std::uint32_t first = op.first_member, last = op.last_member;
        // An occurrence is either empty, with both pointers 0, or has both set; with only one set
        // there is no sound chain to follow.
        if ((first == 0) != (last == 0)) {
            sink.add(owners.name, slot_label(o),
                     label + ": first_member " + std::to_string(first) + " and last_member " + std::to_string(last));
            continue;
        }
        std::uint32_t before = 0;
        // The callback returns the member's pointers to go on or nullptr to stop; the walk gives 0
        // when it reached the chain's end. For first_member 2, last_member 9 and a chain 2, 9,
        // `before` runs 0, 2, 9, so slot 2 must have prev_member 0 and slot 9 prev_member 2, and
        // the end matches last_member.
        const std::uint32_t stop = format::walk_member_chain(first, [&](std::uint32_t x) -> const std::uint8_t* {
            if (!members.live(x)) {
                sink.add(owners.name, slot_label(o),
                         label + ": the chain names slot " + std::to_string(x) + " of " + members.name +
                             ", which is not a live record");
                return nullptr;
            }
            // Each step must claim a member not yet claimed, so a damaged chain cannot keep the
            // walk going forever.
            if (claimed_by[x] != 0) {
                sink.add(members.name, slot_label(x),
                         label + ": met again in the chain of slot " + std::to_string(o) +
                             (claimed_by[x] == o ? " (the chain loops)" : ", already in the chain of slot " +
                                                                               std::to_string(claimed_by[x])));
                return nullptr;
            }
            claimed_by[x] = o;
            const std::uint8_t* q = members.slot(x) + q_offset;
            const format::MemberPointers mp = format::member_pointers(q);
            if (mp.owner_record != o)
                sink.add(members.name, slot_label(x),
                         label + ": in the chain of slot " + std::to_string(o) + " but owner_record is " +
                             std::to_string(mp.owner_record));
            if (mp.prev_member != before)
                sink.add(members.name, slot_label(x),
                         label + ": prev_member is " + std::to_string(mp.prev_member) + ", expected " +
                             std::to_string(before));
            before = x;
            return q;
        });
        // Judged only for a chain followed to its end; after an early stop `before` is merely the
        // last member ahead of the break.
        if (stop == 0 && before != last)
            sink.add(owners.name, slot_label(o),
                     label + ": last_member is " + std::to_string(last) + " but the chain ends at slot " +
                         std::to_string(before));
    }

    // The same set seen from the member side. Members behind a break in their owner's chain turn
    // up here too, since the walk never claimed them.
    for (std::uint32_t x = 1; x <= members.slots; ++x) {
        if (!members.live(x)) continue;
        const format::MemberPointers mp = format::member_pointers(members.slot(x) + q_offset);
        const std::uint32_t owner = mp.owner_record;
        if (owner == 0) {
            if (mp.prev_member != 0 || mp.next_member != 0)
                sink.add(members.name, slot_label(x), label + ": not connected, but prev_member or next_member is not 0");
        } else if (claimed_by[x] == 0) {
            sink.add(members.name, slot_label(x),
                     label + ": names owner slot " + std::to_string(owner) + " but is in no owner's chain");
        }
    }
}

}  // namespace

// An empty `where` is left out with its colon: "TS0001.dat: slot 7: ..." for a slot, but
// "TS0001.dat: cannot be opened" for the file as a whole.
std::string problem_line(const Problem& p) {
    std::string line = p.file;
    if (!p.where.empty()) line += ": " + p.where;
    return line + ": " + p.what;
}

std::vector<Problem> check_record_type(int t) {
    std::vector<Problem> out;
    if (!state().is_open || t < 0 || t >= state().record_type_count()) {
        out.push_back({"", "", "no such record type in an open database"});
        return out;
    }
    const Sink sink{&out};
    CheckedData d = read_checked_data(t, sink);
    // The key check compares entries with the slots, so it needs them readable; check_set makes
    // that test itself, for the owner's and the member's file.
    if (d.usable) check_keys(t, d, sink);
    for (int o = 0; o < entry_of(t).owner_of_count; ++o) check_set(t, o, d, sink);
    return out;
}

// Joins the lists in record type order. A set is checked with its owner's type, so problems in a
// member file can stand among those of another type.
std::vector<Problem> check_database() {
    std::vector<Problem> out;
    if (!state().is_open) {
        out.push_back({"", "", "no database is open"});
        return out;
    }
    for (int t = 0; t < state().record_type_count(); ++t) {
        std::vector<Problem> one = check_record_type(t);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

}  // namespace engine
