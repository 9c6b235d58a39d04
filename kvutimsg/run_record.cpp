// The run's record: its text, reading and writing it, and the lock on it.
#include "kvutimsg/run_record.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/path_parts.h"

namespace kvutimsg {

namespace {

constexpr char kRecordHeader[] = "KVUTIMSG run";
// A record is never longer than this (its tail at most kTailReach bytes).
constexpr std::size_t kRecordLimit = 1024;

// Each byte becomes two digits, high half first, so 0x1A gives "1A". The cast to unsigned char
// matters where char is signed: a byte from 0x80 up would otherwise give a negative index.
std::string hex_of(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Undoes hex_of(). Each pair must be used up whole: for "1G" from_chars stops after one digit, so
// `end` falls short and the text is refused. On failure `bytes` may hold the pairs already read.
bool bytes_of_hex(std::string_view text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (ec != std::errc{} || end != text.data() + i + 2) return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

std::string record_text(const Record& r, const std::string& taken) {
    std::string text = std::string(kRecordHeader) + "\r\n" +
                       (r.state == Record::State::carried ? "carried " : "taken ") + std::to_string(r.size) +
                       "\r\n" + taken + "\r\n";
    // Only a described file gets these two lines. An empty identity or tail is written as "-",
    // since read_record() refuses a "file" line whose identity is empty.
    if (r.known) {
        // A 64-bit value has at most 16 hexadecimal digits, so the conversion always fits and its
        // error code can be ignored.
        char check[17];
        const auto [end, ec] = std::to_chars(check, check + 16, r.check, 16);
        static_cast<void>(ec);
        text += "file " + (r.identity.empty() ? std::string("-") : r.identity) + " " + std::string(check, end) +
                "\r\n";
        text += "tail " + (r.tail.empty() ? std::string("-") : hex_of(r.tail)) + "\r\n";
    }
    return text;
}

// The next line of `rest` (without its line end), taken off it.
std::string_view next_line(std::string_view& rest) {
    // A line ends at the first CR or LF, and the whole run of line ends after it is skipped. Blank
    // lines between others therefore vanish, and at the end of the text the result is empty.
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
    return line;
}

// Reads `count` bytes of `name` from `from` on, fewer where the file ends.
bool read_range(platform::FileSystem& fs, const std::string& name, std::uint64_t from, std::uint64_t count,
                const std::function<void(const char*, std::size_t)>& take) {
    const platform::Handle h = fs.open(name, platform::Access::read, platform::Share::none);
    if (h == 0) return false;
    bool ok = true;
    char buffer[64 * 1024];
    std::uint64_t done = 0;
    while (done < count) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, count - done));
        const long n = fs.read_at(h, from + done, buffer, want);
        if (n < 0) ok = false;
        // Zero means the file ended early, which is not a failure here: callers that need all
        // `count` bytes must count what `take` received.
        if (n <= 0) break;
        take(buffer, static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    fs.close(h);
    return ok;
}

long long length_of(platform::FileSystem& fs, const std::string& name) {
    const platform::Handle h = fs.open(name, platform::Access::read, platform::Share::none);
    if (h == 0) return -1;
    const long long size = fs.size(h);
    fs.close(h);
    return size;
}

// The check of the first `count` bytes of `name`, going on from `check`
// of those before `from`; false when fewer are there.
bool check_of(platform::FileSystem& fs, const std::string& name, std::uint64_t count, ByteCheck& check,
              std::uint64_t from = 0) {
    // With a `from` other than 0, `check` must already hold exactly the bytes before it. When
    // `from` equals `count` nothing is left to add and the file is not even opened.
    if (from == 0) check = ByteCheck{};
    std::uint64_t seen = from;
    const bool read = from == count || read_range(fs, name, from, count - from, [&](const char* bytes, std::size_t n) {
        check.add(bytes, n);
        seen += n;
    });
    return read && seen == count;
}

// These multipliers and the starting lanes are part of the record's format. Changing one makes the
// checks in records already on disk fail to match, and is_file_read() would then answer `other`.
constexpr std::uint64_t kMultiplyA = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kMultiplyB = 0xc2b2ae3d27d4eb4full;
constexpr std::uint64_t kMultiplyC = 0x165667b19e3779f9ull;

// `by` must be from 1 to 63, because a shift by 64 is undefined.
std::uint64_t rotate(std::uint64_t x, int by) { return (x << by) | (x >> (64 - by)); }

// The 8 bytes at `p` as a little-endian number, on any host.
std::uint64_t word_at(const unsigned char* p) {
    std::uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The copy avoids a misaligned read, as `p` may point anywhere in a caller's buffer.
        std::memcpy(&w, p, sizeof w);
    } else {
        for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
    }
    return w;
}

std::uint64_t lane_step(std::uint64_t lane, std::uint64_t word) {
    return rotate(lane + word * kMultiplyB, 31) * kMultiplyA;
}

void take_stripe(std::uint64_t (&lanes)[4], const unsigned char* p) {
    lanes[0] = lane_step(lanes[0], word_at(p));
    lanes[1] = lane_step(lanes[1], word_at(p + 8));
    lanes[2] = lane_step(lanes[2], word_at(p + 16));
    lanes[3] = lane_step(lanes[3], word_at(p + 24));
}

}  // namespace

// Tops up the pending bytes first, then takes whole stripes straight from the input and keeps the
// rest. Adding 20 bytes and then 50 uses 12 to complete a stripe, takes one more stripe of 32 and
// leaves 6 pending, just as one call with 70 bytes would.
void ByteCheck::add(const char* bytes, std::size_t n) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    total += n;
    if (pending_count > 0) {
        const std::size_t used = std::min(n, sizeof pending - pending_count);
        std::memcpy(pending + pending_count, p, used);
        pending_count += used;
        p += used;
        n -= used;
        // All the input is in `pending` by now and n is 0. Going on would set pending_count to 0
        // at the end and lose those bytes.
        if (pending_count < sizeof pending) return;
        take_stripe(lanes, pending);
        pending_count = 0;
    }
    std::uint64_t l[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
    for (; n >= 32; p += 32, n -= 32) take_stripe(l, p);
    for (int i = 0; i < 4; ++i) lanes[i] = l[i];
    if (n > 0) std::memcpy(pending, p, n);
    pending_count = n;
}

// Works on copies and changes no member, so more bytes may be added afterwards. Only the first
// pending_count bytes of `pending` are mixed in; those behind them are left over from earlier
// stripes.
std::uint64_t ByteCheck::value() const {
    std::uint64_t h = rotate(lanes[0], 1) + rotate(lanes[1], 7) + rotate(lanes[2], 12) + rotate(lanes[3], 18);
    for (const std::uint64_t lane : lanes) h = (h ^ lane_step(0, lane)) * kMultiplyA + kMultiplyC;
    h += total;
    // Pending bytes go in as 8-byte words and then singly: 13 of them make one word and five
    // single bytes.
    std::size_t i = 0;
    for (; i + 8 <= pending_count; i += 8)
        h = rotate(h ^ lane_step(0, word_at(pending + i)), 27) * kMultiplyA + kMultiplyC;
    for (; i < pending_count; ++i) h = rotate(h ^ (pending[i] * kMultiplyC), 11) * kMultiplyA;
    // A multiplication carries changes only towards higher bits, so the shifts between them bring
    // the high bits back down into the low ones.
    h ^= h >> 33;
    h *= kMultiplyB;
    h ^= h >> 29;
    h *= kMultiplyC;
    h ^= h >> 32;
    return h;
}

// A gap or a repeated piece clears in_order for good, even beyond the limit. A piece that crosses
// the limit is cut: with limit 1000 and count 900, a piece of 300 bytes adds 100.
void PrefixCheck::take(std::uint64_t offset, const char* bytes, std::size_t n) {
    if (offset != next) in_order = false;
    next = offset + n;
    if (!in_order || count >= limit) return;
    const auto used = static_cast<std::size_t>(std::min<std::uint64_t>(n, limit - count));
    check.add(bytes, used);
    count += used;
}

Record read_record(platform::FileSystem& fs, const std::string& name, bool& readable) {
    readable = true;
    Record r;
    if (fs.find(name) != platform::Found::file) return r;
    const platform::Handle h = fs.open(name, platform::Access::read, platform::Share::none);
    if (h == 0) {
        readable = false;
        return r;
    }
    char text[kRecordLimit];
    const long long length = fs.size(h);
    const long n = length == 0 ? 0 : fs.read_at(h, 0, text, sizeof text);
    fs.close(h);
    // An empty record is valid and means nothing is pending: take_run_lock() creates the file
    // empty. From here on `readable` stays false until the whole text has been understood, and
    // each early return gives back the untouched `r`, never a half-filled `got`.
    if (n == 0) return r;
    readable = false;
    if (n < 0) return r;
    const std::string_view all(text, static_cast<std::size_t>(n));
    const std::string_view header(kRecordHeader);
    if (all.substr(0, header.size()) != header) return r;
    std::string_view rest = all.substr(header.size());
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
    Record::State state;
    if (rest.substr(0, 6) == "taken ") {
        state = Record::State::taken;
        rest.remove_prefix(6);
    } else if (rest.substr(0, 8) == "carried ") {
        state = Record::State::carried;
        rest.remove_prefix(8);
    } else {
        return r;
    }
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), size);
    if (ec != std::errc{} || end == rest.data()) return r;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    Record got;
    got.state = state;
    got.size = size;
    // After the number `rest` starts with the line end itself, so this call returns an empty line
    // and steps to the name.
    next_line(rest);  // the end of the size's line
    next_line(rest);  // the renamed file's name, for the sysop
    // The earlier form ends here; the file read is described after it.
    const std::string_view file = next_line(rest);
    if (!file.empty()) {
        const std::string_view tail = next_line(rest);
        if (file.substr(0, 5) != "file " || tail.substr(0, 5) != "tail ") return r;
        const std::string_view fields = file.substr(5);
        const std::size_t blank = fields.find(' ');
        // The identity runs to the first blank, so it must not contain one; all that follows must
        // be the check's hexadecimal digits.
        if (blank == std::string_view::npos || blank == 0) return r;
        const std::string_view identity = fields.substr(0, blank);
        const std::string_view check = fields.substr(blank + 1);
        const auto [check_end, check_ec] = std::from_chars(check.data(), check.data() + check.size(), got.check, 16);
        if (check_ec != std::errc{} || check_end != check.data() + check.size()) return r;
        got.identity = identity == "-" ? std::string() : std::string(identity);
        if (tail.substr(5) != "-" && !bytes_of_hex(tail.substr(5), got.tail)) return r;
        // A tail longer than the size would make tail_start() wrap around to a huge offset.
        if (got.tail.size() > kTailReach || got.tail.size() > got.size) return r;
        got.known = true;
    }
    readable = true;
    return got;
}

bool describe_file(platform::FileSystem& fs, const std::string& name, std::uint64_t size, std::string tail,
                   Record& r, const PrefixCheck* so_far) {
    // Keeps tail_start() from wrapping below zero. `r` is left unchanged in this case, whereas a
    // failed read further down leaves it filled in, so the result must be tested before `r` is
    // used.
    if (tail.size() > size) return false;
    r.size = size;
    r.tail = std::move(tail);
    r.identity = fs.file_identity(name);
    r.known = true;
    ByteCheck check;
    bool read = false;
    // Bytes cannot be taken out of a check again, so one that has gone past the tail start is of
    // no use. With size 1000 and a tail of 100, a count of 800 leaves 800 to 899 to read, while a
    // count of 950 means reading from 0 again.
    if (so_far != nullptr && so_far->in_order && so_far->count <= r.tail_start()) {
        check = so_far->check;
        read = check_of(fs, name, r.tail_start(), check, so_far->count);
    } else {
        read = check_of(fs, name, r.tail_start(), check);
    }
    r.check = check.value();
    return read;
}

Sameness is_file_read(platform::FileSystem& fs, const std::string& name, const Record& r) {
    // A file that cannot be opened is not known to be gone.
    const long long length = length_of(fs, name);
    if (length < 0) return Sameness::unknown;
    const auto size = static_cast<std::uint64_t>(length);
    if (!r.known) return size >= r.size ? Sameness::same : Sameness::other;
    if (!r.identity.empty()) {
        const std::string identity = fs.file_identity(name);
        // Only a difference settles the matter. Equal identities, or one that is missing, still
        // leave the decision to the length and the bytes.
        if (!identity.empty() && identity != r.identity) return Sameness::other;
    }
    // The length is held against the tail start, not the size, and the tail is not compared,
    // because a later append may have written over it.
    if (size < r.tail_start()) return Sameness::other;
    ByteCheck check;
    if (!check_of(fs, name, r.tail_start(), check)) return Sameness::unknown;
    return check.value() == r.check ? Sameness::same : Sameness::other;
}

bool late_bytes_start(platform::FileSystem& fs, const std::string& name, const Record& r, std::uint64_t& start) {
    std::string now;
    if (!read_range(fs, name, r.tail_start(), r.tail.size(),
                    [&](const char* bytes, std::size_t n) { now.append(bytes, n); }))
        return false;
    start = r.size;
    // With size 1000 and a tail of 24 bytes, the tail starts at 976. If its first byte was
    // overwritten, the late bytes start at 976; if all 24 still match, they start at 1000. A file
    // that now ends inside the tail gives its own end, so nothing is late.
    for (std::size_t i = 0; i < r.tail.size(); ++i) {
        if (i >= now.size() || now[i] != r.tail[i]) {
            start = r.tail_start() + i;
            break;
        }
    }
    return true;
}

bool write_record(const Services& services, const RunFiles& files, const Record& r) {
    platform::FileSystem& fs = *services.files;
    const platform::Handle h = fs.create_truncate(files.record);
    if (h == 0) return false;
    // The record holds only the last part of the renamed file's path; read_record() skips that
    // line.
    const std::string text = record_text(r, platform::split_path(files.taken).name);
    const bool written = fs.write_at(h, 0, text.data(), text.size()) == static_cast<long>(text.size());
    const bool closed = fs.close(h);
    // The sync is reached only after a complete write and a successful close.
    return written && closed && services.files->sync_file(files.record);
}

platform::LockResult take_run_lock(const Services& services, platform::FileLock& lock, const std::string& record,
                                   bool& made) {
    platform::FileSystem& fs = *services.files;
    made = false;
    // The file can vanish between being found and being locked, as put_back() removes the record
    // when a run is finished. `missing` therefore starts another round, up to five. A failed
    // create_new() is not an error by itself, since another run may just have made the file; the
    // lock decides.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (fs.find(record) == platform::Found::nothing) {
            const platform::Handle h = fs.create_new(record);
            if (h != 0) {
                fs.close(h);
                made = true;
            }
        }
        const platform::LockResult result = fs.lock(record, lock);
        if (result != platform::LockResult::missing) return result;
    }
    return platform::LockResult::failed;
}

}  // namespace kvutimsg
