// Key index search and navigation: KEY_FIRST .. KEY_FIND, the start-page
// rule, and the checks that keep every walk inside sound, live pages.
#include "engine/key_index.h"

#include "engine/call.h"
#include "engine/compare.h"
#include "engine/currency.h"
#include "engine/db.h"
#include "engine/dictionary.h"
#include "engine/state.h"
#include "engine/files.h"
#include "engine/records.h"

namespace engine {

namespace {

// Counts the moves of one walk along a chain.
struct ChainWalk {
    long moves = 0;
    void step() {
        if (++moves > kMaxChainMoves) raise_fatal();
    }
};

int compare_entry(const KeyInfo& k, const std::uint8_t* value, int b, int i) {
    return compare_key(*k.entry, value, entry_value(key_entry_at(k, b, i)));
}

std::uint16_t page_of(int b) { return buffer(b).page; }
int count_of(int b) { return entry_count(image(b)); }

void set_position(const KeyInfo& k, std::uint16_t page, int entry, int b) {
    std::uint8_t* c = working_currency();
    set_key_position(c, k.key, page, static_cast<std::uint16_t>(entry));
    set_current_record(c, entry_address(key_entry_at(k, b, entry)));
}

// A walk along a key reads the slots its entries name one after another, in
// key order, which is seldom the order of the slots: the slots a few
// entries ahead on the page are asked for early, so that their fetches
// overlap. On reaching entry `entry` the entry kPrefetchAhead further on
// is asked for; on reaching a page's end entry (a new page), all entries
// up to that far.
constexpr int kPrefetchAhead = 8;

void prefetch_ahead(const KeyInfo& k, int b, int entry, bool forward, bool new_page) {
    const int n = count_of(b);
    const int step = forward ? 1 : -1;
    const int last = entry + step * kPrefetchAhead;
    for (int i = new_page ? entry : last; forward ? i <= last : i >= last; i += step) {
        if (i < 1 || i > n) break;
        prefetch_slot(k.record_type, entry_address(key_entry_at(k, b, i)));
    }
}

// Whether the page is held in the cache for another key of the record type:
// then it is no page of this key.
bool cached_for_other_key(const KeyInfo& k, std::uint16_t page) {
    for (int b = 0; b < kPageBuffers; ++b) {
        const PageBuffer& pb = buffer(b);
        if (pb.page == page && pb.owner == k.record_type && pb.key_field != k.field) return true;
    }
    return false;
}

// The buffer of the page that a key position names, or -1 when that is no
// live page of the key (page 0, behind the end of the file, freed, or a
// page of another key as a currency block from outside may name it).
int position_page(const KeyInfo& k, std::uint16_t page) {
    if (page == 0) return -1;
    int b = find_page(k.record_type, k.field, page);
    if (b >= 0) {
        if (!is_live_page(k, b)) refuse_page(b);
        return b;
    }
    if (cached_for_other_key(k, page)) return -1;
    b = take_buffer();
    if (!read_page_if_present(b, k.record_type, k.field, page)) {
        release_buffer(b);
        return -1;
    }
    if (!is_live_page(k, b)) {
        drop_buffer(b);
        return -1;
    }
    return b;
}

std::int16_t step(const KeyInfo& k, bool forward, bool* crossed = nullptr) {
    const std::uint8_t* c = working_currency();
    const std::uint16_t p = key_page(c, k.key);
    const int i = key_entry(c, k.key);
    const int b = position_page(k, p);
    if (b < 0) return RC_NO_CURRENT;
    const int n = count_of(b);
    if (i < 1 || i > n) return RC_NO_CURRENT;
    // The page stepped onto must link back to the page left: a chain that
    // does not is damaged, and a walk of calls from its first or last page
    // that trusts only these checked links can never come round in a loop.
    if (forward && i == n) {
        const std::uint16_t r = right_page(image(b));
        if (r == 0) return RC_END;
        const int q = fetch_key_page(k, r);
        if (left_page(image(q)) != p) refuse_page(q);
        set_position(k, r, 1, q);
        prefetch_ahead(k, q, 1, true, true);
        if (crossed) *crossed = true;
    } else if (!forward && i == 1) {
        const std::uint16_t l = left_page(image(b));
        if (l == 0) return RC_BEGIN;
        const int q = fetch_key_page(k, l);
        if (right_page(image(q)) != p) refuse_page(q);
        set_position(k, l, count_of(q), q);
        prefetch_ahead(k, q, count_of(q), false, true);
        if (crossed) *crossed = true;
    } else {
        set_position(k, p, forward ? i + 1 : i - 1, b);
        prefetch_ahead(k, b, forward ? i + 1 : i - 1, forward, false);
    }
    return RC_OK;
}

void key_first(const KeyInfo& k) {
    const std::uint16_t p = first_page(k.record_type, k.key);
    const int b = fetch_key_page(k, p);
    if (left_page(image(b)) != 0) refuse_page(b);  // no first page of a sound chain
    set_position(k, p, 1, b);
    prefetch_ahead(k, b, 1, true, true);
}

void key_last(const KeyInfo& k) {
    int b = start_page(k);
    ChainWalk walk;
    for (std::uint16_t r = right_page(image(b)); r != 0; r = right_page(image(b))) {
        walk.step();
        b = fetch_key_page(k, r);
    }
    set_position(k, page_of(b), count_of(b), b);
}

}  // namespace

// A copy that was only read is not kept, so that it cannot become a start
// page later.
void refuse_page(int b) {
    if (!is_dirty(b)) drop_buffer(b);
    raise_fatal();
}

KeyInfo key_info(int record_type, int field) {
    KeyInfo k;
    k.record_type = record_type;
    k.field = field;
    k.entry = &state().fields[static_cast<std::size_t>(field)];
    k.key = k.entry->key_number;
    k.length = k.entry->length;
    k.entry_size = k.length + 4;
    k.capacity = (kPageSize - kPageHeaderSize) / k.entry_size;
    // The dictionary check refuses such keys; a key that does not fit the
    // header or two entries to a page is never worked on.
    if (k.key >= kMaxKeys || k.length < 1 || k.length > kMaxKeyLength) raise_fatal();
    return k;
}

bool is_live_page(const KeyInfo& k, int b) {
    const std::uint8_t* img = image(b);
    const int n = entry_count(img);
    return n >= 1 && n <= k.capacity && entry_size(img) == k.entry_size;
}

bool is_full_page(const KeyInfo& k, int b) { return entry_count(image(b)) >= k.capacity; }

int fetch_key_page(const KeyInfo& k, std::uint16_t page) {
    if (page == 0) raise_fatal();
    const int b = get_page(k.record_type, k.field, page);
    if (!is_live_page(k, b)) refuse_page(b);
    return b;
}

int start_page(const KeyInfo& k) {
    int b = find_page(k.record_type, k.field, 0);
    if (b >= 0) {
        if (!is_live_page(k, b)) refuse_page(b);
        return b;
    }
    b = position_page(k, key_page(working_currency(), k.key));
    if (b >= 0) return b;
    return fetch_key_page(k, first_page(k.record_type, k.key));
}

std::int16_t key_search(int t, int field, const std::uint8_t* value) {
    const KeyInfo k = key_info(t, field);
    if (first_page(t, k.key) == 0) return RC_EMPTY;

    // Walk to the page that must hold the value if any page does.
    int b = start_page(k);
    ChainWalk walk;
    for (;;) {
        if (compare_entry(k, value, b, 1) <= 0) {
            const std::uint16_t l = left_page(image(b));
            if (l == 0) break;
            walk.step();
            const int q = fetch_key_page(k, l);
            if (compare_entry(k, value, q, count_of(q)) > 0) break;  // between q and b
            b = q;
        } else {
            if (compare_entry(k, value, b, count_of(b)) <= 0) break;
            const std::uint16_t r = right_page(image(b));
            if (r == 0) break;
            walk.step();
            const int q = fetch_key_page(k, r);
            const int c = compare_entry(k, value, q, 1);
            if (c > 0) {
                b = q;
                continue;
            }
            if (c == 0) b = q;
            break;
        }
    }

    // Scan it. An absent value leaves a character key at the entry after
    // it and any other key at the entry before it.
    const int n_entries = count_of(b);
    int n = 1;
    std::int16_t rc = RC_NOT_FOUND;
    for (;;) {
        const int c = compare_entry(k, value, b, n);
        if (c == 0) {
            rc = RC_OK;
            break;
        }
        if (c > 0) {
            if (n + 1 <= n_entries) {
                ++n;
                continue;
            }
            break;
        }
        if (n != 1 && (k.entry->type & FT_CHAR) == 0) --n;
        break;
    }
    set_position(k, page_of(b), n, b);
    return rc;
}

std::int16_t key_step_next_counted(int t, int field, bool& crossed) {
    crossed = false;
    return step(key_info(t, field), true, &crossed);
}

std::int16_t key_navigate(int op, const char* record_type, const char* key_field, const std::uint8_t* value) {
    if (op < KEY_FIRST || op > KEY_FIND) return RC_FATAL;
    const int t = find_record_type(record_type);
    if (t < 0) return RC_UNKNOWN_RECORD;
    const int f = find_field(key_field);
    if (f < 0) return RC_UNKNOWN_FIELD;
    if ((state().fields[static_cast<std::size_t>(f)].flags & kFieldIsKey) == 0) return RC_NOT_KEY;
    if (op == KEY_FIND && value == nullptr) return RC_FATAL;  // no value to look for
    const KeyInfo k = key_info(t, f);
    set_working_currency(t);
    open_key_file(t);
    if (first_page(t, k.key) == 0) return RC_EMPTY;

    switch (op) {
        case KEY_FIRST: key_first(k); return RC_OK;
        case KEY_LAST: key_last(k); return RC_OK;
        case KEY_NEXT:
        case KEY_PREV:
            if (current_record(working_currency()) == 0) return RC_NO_CURRENT;
            return step(k, op == KEY_NEXT);
        default: return key_search(t, f, value);
    }
}

std::int16_t handle_key_nav(int op, std::intptr_t w1, std::intptr_t w2, std::intptr_t w3, std::intptr_t) {
    return key_navigate(op, as_name(w1), as_name(w2), as_in(w3));
}

}  // namespace engine
