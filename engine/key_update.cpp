// Key index insertion and deletion: the choice of the page for a new entry,
// page splits, the removal of entries and the freeing of empty pages onto
// the free-page chain.
#include "engine/key_update.h"

#include <cstring>

#include "engine/call.h"
#include "engine/compare.h"
#include "engine/currency.h"
#include "engine/db.h"
#include "engine/files.h"
#include "engine/key_index.h"
#include "engine/page_cache.h"

namespace engine {

namespace {

int compare_entry(const KeyInfo& k, const std::uint8_t* value, int b, int i) {
    return compare_key(*k.entry, value, entry_value(key_entry_at(k, b, i)));
}

int count_of(int b) { return entry_count(image(b)); }

// Overwrites entry i (counted from 1) only; the caller makes room, adjusts the entry count and
// marks the page dirty.
void put_entry(const KeyInfo& k, int b, int i, std::uint32_t address, const std::uint8_t* value) {
    std::uint8_t* e = key_entry_at(k, b, i);
    set_entry_address(e, address);
    std::memcpy(entry_value(e), value, static_cast<std::size_t>(k.length));
}

// How many leading entries of the page are not greater than the value.
int entries_not_after(const KeyInfo& k, int b, const std::uint8_t* value) {
    const int n = count_of(b);
    // The result is also the place to insert after: for 10, 20, 20, 30 and value 20 it is 3, so
    // the new entry becomes number 4, behind its equals.
    int i = 0;
    while (i < n && compare_entry(k, value, b, i + 1) >= 0) ++i;
    return i;
}

}  // namespace

// Only for a key whose first_page is 0. The header copy then names the new page, which is what
// makes the key count as non-empty.
void start_first_page(int t, int field, std::uint32_t address, const std::uint8_t* value) {
    const KeyInfo k = key_info(t, field);
    const int b = take_buffer();
    buffer(b).owner = static_cast<std::uint16_t>(t);
    buffer(b).key_field = static_cast<std::uint16_t>(field);
    const std::uint16_t page = allocate_page(t);
    buffer(b).page = page;
    std::uint8_t* img = image(b);
    set_entry_count(img, 1);
    set_entry_size(img, static_cast<std::uint16_t>(k.entry_size));
    put_entry(k, b, 1, address, value);
    mark_dirty(b);
    set_first_page(t, k.key, page);
    set_key_position(working_currency(), k.key, page, 1);
}

// Walks from a cached page of the key, or else its first page, to where the value belongs and
// returns that page's buffer. The page may be full; insert_into_page then splits it.
int find_insert_page(int t, int field, const std::uint8_t* value) {
    const KeyInfo k = key_info(t, field);
    int b = find_page(t, field, 0);
    if (b >= 0) {
        if (!is_live_page(k, b)) refuse_page(b);
    } else {
        b = fetch_key_page(k, first_page(t, k.key));
    }
    long moves = 0;
    for (;;) {
        // Strictly less: a value equal to the first entry takes the other branch and moves right,
        // so new duplicates land behind existing ones.
        if (compare_entry(k, value, b, 1) < 0) {
            const std::uint16_t l = left_page(image(b));
            if (l == 0) return b;
            if (++moves > kMaxChainMoves) raise_fatal();
            const int q = fetch_key_page(k, l);
            // The value falls between q and b, so it can go at the end of q or the front of b. q
            // is taken unless it is full, which avoids a split whenever either page has room.
            if (compare_entry(k, value, q, count_of(q)) >= 0) return is_full_page(k, q) ? b : q;
            b = q;
        } else {
            if (compare_entry(k, value, b, count_of(b)) < 0) return b;
            const std::uint16_t r = right_page(image(b));
            if (r == 0) return b;
            if (++moves > kMaxChainMoves) raise_fatal();
            const int q = fetch_key_page(k, r);
            // Equality moves on as well, so a run of duplicates that continues on the next page is
            // followed to its end.
            if (compare_entry(k, value, q, 1) >= 0) {
                b = q;
                continue;
            }
            return is_full_page(k, b) ? q : b;  // the value lies between b and q
        }
    }
}

// Moves the upper half of page bp to a new page linked in on its right and returns the new page's
// buffer. Only the old right neighbour is marked dirty here; the caller must mark bp and the new
// page.
int split_page(int t, int field, int bp) {
    const KeyInfo k = key_info(t, field);
    const int bn = take_buffer();
    buffer(bn).owner = static_cast<std::uint16_t>(t);
    buffer(bn).key_field = static_cast<std::uint16_t>(field);
    const std::uint16_t n = allocate_page(t);
    std::uint8_t* p_img = image(bp);
    std::uint8_t* n_img = image(bn);
    const std::uint16_t r = right_page(p_img);
    set_left_page(n_img, buffer(bp).page);
    set_right_page(n_img, r);
    // The former right neighbour must point back to the new page, because stepping along the chain
    // refuses a page whose back link does not match.
    if (r != 0) {
        const int br = fetch_key_page(k, r);
        set_left_page(image(br), n);
        mark_dirty(br);
    }
    // The new page takes its number only now, so that a failed fetch of
    // the right neighbour leaves no half-built page in the cache.
    buffer(bn).page = n;
    set_right_page(p_img, n);
    set_entry_size(n_img, entry_size(p_img));
    set_page_flags(p_img, static_cast<std::uint16_t>(page_flags(p_img) & ~kPageFull));
    const int old_count = count_of(bp);
    // With 7 entries m is 3: entries 1 to 4 stay and 5 to 7 move. An odd entry stays on the old
    // page.
    const int m = old_count / 2;
    set_entry_count(n_img, static_cast<std::uint16_t>(m));
    set_entry_count(p_img, static_cast<std::uint16_t>(old_count - m));
    const std::size_t bytes = static_cast<std::size_t>(m) * static_cast<std::size_t>(k.entry_size);
    std::uint8_t* moved = key_entry_at(k, bp, old_count - m + 1);
    std::memcpy(key_entry_at(k, bn, 1), moved, bytes);
    std::memset(moved, 0, bytes);
    return bn;
}

// Inserts behind any equal values, splitting the page first if it is full, and leaves the working
// key position on the new entry.
void insert_into_page(int t, int field, int bp, const std::uint8_t* value, std::uint32_t address) {
    const KeyInfo k = key_info(t, field);
    if (!is_live_page(k, bp)) raise_fatal();
    int bn = -1;
    if (is_full_page(k, bp)) bn = split_page(t, field, bp);
    int i = entries_not_after(k, bp, value);
    int target = bp;
    // Not less than anything left on the old page, so the value goes to the new one. If 10, 20
    // stayed and 30, 40 moved, 25 gives i = 2 here, then 0 on the new page, and becomes its first
    // entry.
    if (bn >= 0 && i == count_of(bp)) {
        target = bn;
        i = entries_not_after(k, bn, value);
    }
    const int n = count_of(target);
    if (i < n) {
        // The entries behind the place move one on, through a scratch
        // buffer that is reused first afterwards.
        const int scratch = take_buffer();
        const std::size_t bytes = static_cast<std::size_t>(n - i) * static_cast<std::size_t>(k.entry_size);
        // Source and target overlap when more than one entry moves, which memcpy does not allow
        // directly. With n = 5 and i = 2, entries 3 to 5 become 4 to 6.
        std::memcpy(image(scratch), key_entry_at(k, target, i + 1), bytes);
        std::memcpy(key_entry_at(k, target, i + 2), image(scratch), bytes);
        release_buffer(scratch);
    }
    put_entry(k, target, i + 1, address, value);
    std::uint8_t* img = image(target);
    set_entry_count(img, static_cast<std::uint16_t>(n + 1));
    set_page_flags(img, n + 1 == k.capacity ? kPageFull : 0);
    // After a split both pages have changed, whichever of them received the entry.
    mark_dirty(bp);
    if (bn >= 0) mark_dirty(bn);
    set_key_position(working_currency(), k.key, buffer(target).page, static_cast<std::uint16_t>(i + 1));
}

void add_key_entry(int t, int field, std::uint32_t address, const std::uint8_t* value) {
    const KeyInfo k = key_info(t, field);
    // An empty key has no page to search from; fetching page 0 would be a fatal error.
    if (first_page(t, k.key) == 0) {
        start_first_page(t, field, address, value);
        return;
    }
    const int b = find_insert_page(t, field, value);
    insert_into_page(t, field, b, value, address);
}

// key_search stops at the first of several equal values, and the steps from there tell duplicates
// apart by record address. The walk does not stop at a greater value but runs to the end of the
// chain. The working position moves even when the result is false.
bool seek_record_entry(int t, int field, const std::uint8_t* value, std::uint32_t address) {
    if (key_search(t, field, value) == RC_EMPTY) return false;
    long crossings = 0;
    while (current_record(working_currency()) != address) {
        bool crossed = false;
        if (key_step_next_counted(t, field, crossed) != RC_OK) return false;  // the key lacks the entry
        // Only page changes are counted, as the steps within one page are bounded by its entry
        // count.
        if (crossed && ++crossings > kMaxChainMoves) raise_fatal();
    }
    return true;
}

void locate_record_entry(int t, int field, const std::uint8_t* value, std::uint32_t address) {
    if (!seek_record_entry(t, field, value, address)) raise_fatal();
}

// Removes the entry that the working key position names, so the position must be set first, for
// instance by locate_record_entry. The position itself is left as it was.
void remove_key_entry(int t, int field) {
    const KeyInfo k = key_info(t, field);
    const std::uint8_t* c = working_currency();
    const std::uint16_t p = key_page(c, k.key);
    const int i = key_entry(c, k.key);
    if (p == 0) raise_fatal();
    const int b = fetch_key_page(k, p);
    std::uint8_t* img = image(b);
    const int n = count_of(b);
    if (i < 1 || i > n) raise_fatal();
    const std::size_t size = static_cast<std::size_t>(k.entry_size);

    if (n > 1) {
        // Closes the gap: with n = 5 and i = 2, entries 3 to 5 move down to 2 to 4 and the old
        // fifth is cleared. For the last entry nothing moves.
        std::memmove(key_entry_at(k, b, i), key_entry_at(k, b, i + 1), static_cast<std::size_t>(n - i) * size);
        std::memset(key_entry_at(k, b, n), 0, size);
        set_entry_count(img, static_cast<std::uint16_t>(n - 1));
        set_page_flags(img, static_cast<std::uint16_t>(page_flags(img) & ~kPageFull));
        mark_dirty(b);
        return;
    }

    // The page empties: unlink it and put it on the free-page chain.
    const std::uint16_t l = left_page(img);
    const std::uint16_t r = right_page(img);
    // Checked before any link is changed, so a damaged page is not half unlinked.
    if (l == p || r == p) raise_fatal();  // a page that is its own neighbour
    if (l != 0) {
        const int bl = fetch_key_page(k, l);
        set_right_page(image(bl), r);
        mark_dirty(bl);
    }
    if (r != 0) {
        const int br = fetch_key_page(k, r);
        set_left_page(image(br), l);
        mark_dirty(br);
    }
    std::memset(key_entry_at(k, b, 1), 0, size);
    // When the only page goes, r is 0 and the key is empty again; the next add_key_entry starts a
    // new first page.
    if (first_page(t, k.key) == p) set_first_page(t, k.key, r);
    // Pushes the page onto the free chain, linked through the right-page field: if the head was 9
    // and page 4 is freed, page 4 points to 9 and the head becomes 4.
    set_right_page(img, free_page_head(t));
    set_left_page(img, 0);
    // A count of 0 fails is_live_page, so an old position or link that still names this page is
    // not followed into it.
    set_entry_count(img, 0);
    set_entry_size(img, 0);
    set_page_flags(img, 0);
    set_free_page_head(t, p);
    try {
        write_page(b);
    } catch (const FatalError&) {
        // Kept for write-back, out of reach of every key's lookups.
        buffer(b).key_field = kFreedPageField;
        mark_dirty(b);
        throw;
    }
    release_buffer(b);
    // The buffer must no longer stand for page p, and its contents have just been written, so
    // nothing is left to write back.
    buffer(b).page = 0;
    buffer(b).dirty = 0;
}

}  // namespace engine
