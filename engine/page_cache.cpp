// The 16 page buffers, their LRU list, page transfers and page allocation.
#include "engine/page_cache.h"

#include <cstring>

#include "engine/call.h"
#include "engine/files.h"

namespace engine {

namespace {

int lru_position(int b) {
    const auto& lru = state().lru;
    for (int i = 0; i < kPageBuffers; ++i)
        if (lru[static_cast<std::size_t>(i)] == b) return i;
    return kPageBuffers - 1;
}

// A page that is being handed out anew is in no buffer when the key file is
// sound. A freed page whose write failed is written now; a clean copy left
// there (read through a damaged link or a key position from outside) is
// forgotten, so that no page is ever cached twice; a changed copy means the
// page is still in use: damage.
void forget_copies(int record_type, std::uint16_t page) {
    for (int b = 0; b < kPageBuffers; ++b) {
        PageBuffer& pb = buffer(b);
        if (pb.page != page || pb.owner != record_type) continue;
        if (is_dirty(b)) {
            if (pb.key_field != kFreedPageField) raise_fatal();
            write_page(b);
        }
        pb = PageBuffer{};
    }
}

}  // namespace

void drop_buffer(int b) {
    buffer(b) = PageBuffer{};
    release_buffer(b);
}

void touch_buffer(int b) {
    auto& lru = state().lru;
    for (int i = lru_position(b); i > 0; --i) lru[static_cast<std::size_t>(i)] = lru[static_cast<std::size_t>(i - 1)];
    lru[0] = static_cast<std::uint8_t>(b);
}

void release_buffer(int b) {
    auto& lru = state().lru;
    for (int i = lru_position(b); i < kPageBuffers - 1; ++i)
        lru[static_cast<std::size_t>(i)] = lru[static_cast<std::size_t>(i + 1)];
    lru[kPageBuffers - 1] = static_cast<std::uint8_t>(b);
}

int find_page(int record_type, int key_field, std::uint16_t page) {
    for (int b = 0; b < kPageBuffers; ++b) {
        const PageBuffer& pb = buffer(b);
        if (pb.page != 0 && pb.owner == record_type && pb.key_field == key_field &&
            (page == 0 || pb.page == page)) {
            touch_buffer(b);
            return b;
        }
    }
    return -1;
}

int take_buffer() {
    int b = state().lru[kPageBuffers - 1];
    touch_buffer(b);
    if (is_dirty(b)) write_page(b);
    buffer(b) = PageBuffer{};
    return b;
}

bool read_page_if_present(int b, int record_type, int key_field, std::uint16_t page) {
    if (page == 0) raise_fatal();
    platform::Handle h = key_file_handle(record_type);
    const long n = file_system().read_at(h, page_offset(page), image(b), kPageSize);
    if (n == 0) return false;
    if (n != kPageSize) raise_fatal();
    PageBuffer& pb = buffer(b);
    pb.owner = static_cast<std::uint16_t>(record_type);
    pb.key_field = static_cast<std::uint16_t>(key_field);
    pb.page = page;
    return true;
}

void read_page(int b, int record_type, int key_field, std::uint16_t page) {
    if (!read_page_if_present(b, record_type, key_field, page)) raise_fatal();
}

void write_page(int b) {
    PageBuffer& pb = buffer(b);
    platform::Handle h = key_file_handle(pb.owner);
    if (file_system().write_at(h, page_offset(pb.page), pb.image, kPageSize) != kPageSize) raise_fatal();
    mark_written(key_file_index(pb.owner));
}

int get_page(int record_type, int key_field, std::uint16_t page) {
    int b = find_page(record_type, key_field, page);
    if (b >= 0) return b;
    b = take_buffer();
    read_page(b, record_type, key_field, page);
    return b;
}

std::uint16_t allocate_page(int record_type) {
    std::uint16_t head = free_page_head(record_type);
    if (head != 0) {
        forget_copies(record_type, head);
        int b = take_buffer();
        read_page(b, record_type, 0, head);
        // A free page holds no entries; anything else means the free-page
        // chain is damaged, and reusing the page would tear a live chain.
        if (entry_count(image(b)) != 0) {
            drop_buffer(b);
            raise_fatal();
        }
        set_free_page_head(record_type, right_page(image(b)));
        buffer(b).page = 0;
        release_buffer(b);
        return head;
    }
    // next_page is kept a valid page number: the last page number that can
    // be handed out is 65,534, so next_page never passes 65,535.
    std::uint16_t page = next_page(record_type);
    if (page == 0 || page == 0xFFFF) raise_fatal();
    forget_copies(record_type, page);
    set_next_page(record_type, static_cast<std::uint16_t>(page + 1));
    return page;
}

void flush_pages() {
    for (int b = 0; b < kPageBuffers; ++b) {
        if (buffer(b).page != 0 && is_dirty(b)) {
            write_page(b);
            buffer(b).dirty = static_cast<std::uint16_t>(buffer(b).dirty & ~kBufferDirty);
        }
    }
}

}  // namespace engine
