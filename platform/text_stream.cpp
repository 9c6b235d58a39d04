// DOS text-mode reading and writing over the file layer, buffered.
#include "platform/text_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/std_streams.h"

namespace platform {

namespace {
// Text reaches a TextReader in blocks: fill() loads buffer_ from file offset position_, and next_
// walks through it up to end_. read_line copies characters out, while read_line_view tries to hand
// out a piece of buffer_ itself and otherwise calls read_line with spare_ as the target. Both
// advance the same next_, at_end_ and failed_, so the two kinds of read share one place in the
// file. A TextWriter gathers translated or raw bytes in buffer_, flush() passes them to emit(),
// and emit() picks the sink. In both classes failed_, once set, stays set until the next
// successful open.
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEndOfFile = 0x1A;

// Where `c` first stands in bytes[from, to), or `to`.
std::size_t find_byte(const std::vector<char>& bytes, std::size_t from, std::size_t to, char c) {
    // With `from` equal to `to` nothing is searched and the result is `to`, which callers take as
    // "none".
    const void* at = std::memchr(bytes.data() + from, c, to - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - bytes.data()) : to;
}
}  // namespace

// ---- reading -------------------------------------------------------------

TextReader::~TextReader() { close(); }

bool TextReader::open(FileSystem& fs, const std::string& dos_path, std::size_t buffer_size) {
    close();
    Handle h = fs.open(dos_path, Access::read, Share::none);
    if (h == 0) return false;
    fs_ = &fs;
    handle_ = h;
    position_ = 0;
    buffer_.resize(std::max(buffer_size, kBufferSize));
    next_ = end_ = 0;
    next_cr_ = next_eof_ = 0;
    at_end_ = failed_ = false;
    last_ = {};
    watch_ = nullptr;
    watch_context_ = nullptr;
    return true;
}

void TextReader::keep_last_line() {
    // last_ may point into buffer_ or spare_, which the caller is about to overwrite. When it
    // already points at kept_ there is nothing to move, and a vector must not be assigned from its
    // own elements.
    if (last_.empty() || last_.data() == kept_.data()) return;
    kept_.assign(last_.begin(), last_.end());
    last_ = std::string_view(kept_.data(), kept_.size());
}

bool TextReader::fill() {
    keep_last_line();
    long n = fs_->read_at(handle_, position_, buffer_.data(), buffer_.size());
    next_ = end_ = 0;
    if (n < 0 || static_cast<std::size_t>(n) > buffer_.size()) {
        failed_ = true;
        return false;
    }
    if (n == 0) {
        at_end_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(n);
    if (watch_ != nullptr) watch_(watch_context_, position_, buffer_.data(), end_);
    position_ += end_;
    next_cr_ = find_byte(buffer_, 0, end_, kCr);
    next_eof_ = find_byte(buffer_, 0, end_, kEndOfFile);
    return true;
}

ReadStatus TextReader::read_line_view(std::size_t limit, std::string_view& line) {
    line = {};
    if (limit == 0 || fs_ == nullptr) return ReadStatus::error;
    if (!failed_ && !at_end_) {
        if (next_ == end_) fill();
        if (next_ < end_) {
            // A mark behind next_ has been passed, here or in read_line, and is searched for
            // again. One still ahead holds good, so the rest of the buffer is not scanned for
            // every line.
            if (next_cr_ < next_) next_cr_ = find_byte(buffer_, next_, end_, kCr);
            if (next_eof_ < next_) next_eof_ = find_byte(buffer_, next_, end_, kEndOfFile);
            char* start = buffer_.data() + next_;
            // The bytes before the next CR or 0x1A are delivered as they stand.
            const std::size_t plain = std::min(std::min(next_cr_, next_eof_) - next_, limit);
            std::size_t length = 0;
            if (const void* lf = std::memchr(start, kLf, plain)) {
                length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
                next_ += length;
            } else if (plain == limit) {
                // The limit comes before any LF, CR or 0x1A: with a limit of 3, "abcd" LF gives
                // "abc" now and "d" LF on the next call.
                length = limit;
                next_ += length;
            } else if (next_cr_ < next_eof_ && next_cr_ - next_ < limit && next_cr_ + 1 < end_ &&
                       buffer_[next_cr_ + 1] == kLf) {
                // A line ended by CR LF: the LF takes the CR's place.
                buffer_[next_cr_] = kLf;
                // With next_ at 0, "abc" CR LF has its CR at 3: the view gets 4 bytes, "abc" LF,
                // and next_ becomes 5, past the old LF.
                length = next_cr_ - next_ + 1;
                next_ = next_cr_ + 2;
            }
            // A length of 0 means that next_ has not moved, so read_line below starts from the
            // same byte.
            if (length > 0) {
                last_ = std::string_view(start, length);
                line = last_;
                return ReadStatus::line;
            }
        }
    }
    // A line across the end of the buffer, or with a stray CR or a 0x1A.
    keep_last_line();
    // The last line has to be moved away first, as it may lie in spare_. The extra byte is for the
    // NUL, so read_line stops at `limit` characters just as the path above does.
    spare_.resize(limit + 1);
    std::size_t length = 0;
    const ReadStatus status = read_line(spare_, length);
    if (status == ReadStatus::line) {
        last_ = std::string_view(spare_.data(), length);
        line = last_;
    }
    return status;
}

ReadStatus TextReader::read_line(std::span<char> out, std::size_t& length) {
    length = 0;
    if (out.size() < 2 || fs_ == nullptr) return ReadStatus::error;
    const std::size_t limit = out.size() - 1;
    std::size_t n = 0;
    while (n < limit && !failed_ && !at_end_) {
        if (next_ == end_ && !fill()) break;
        // Copy the run up to the next byte that needs attention: the LF,
        // or a CR or 0x1A before it.
        const char* start = buffer_.data() + next_;
        // Because avail is held to the room left in `out`, a run shorter than avail leaves at
        // least one place for the LF stored below.
        std::size_t avail = std::min(end_ - next_, limit - n);
        std::size_t run = avail;
        // Each search covers only the run the previous one left, so the earliest of the three
        // bytes ends it.
        if (const void* lf = std::memchr(start, kLf, run)) run = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
        if (const void* cr = std::memchr(start, kCr, run)) run = static_cast<std::size_t>(static_cast<const char*>(cr) - start);
        if (const void* eof = std::memchr(start, kEndOfFile, run))
            run = static_cast<std::size_t>(static_cast<const char*>(eof) - start);
        std::memcpy(out.data() + n, start, run);
        n += run;
        next_ += run;
        // No special byte was met: either the limit is reached or the buffer is used up, and the
        // loop's tests decide which.
        if (run == avail) continue;
        char c = buffer_[next_++];
        // A dropped CR takes no room in `out`: "a" CR "b" LF comes out as three characters.
        if (c == kCr) continue;
        if (c == kEndOfFile) {
            // Text before the 0x1A still goes out as a line. The next call skips the loop, finds n
            // at 0 and returns `end`.
            at_end_ = true;
            break;
        }
        out[n++] = kLf;
        break;
    }
    out[n] = '\0';
    if (failed_) {
        out[0] = '\0';
        return ReadStatus::error;
    }
    if (n == 0) return ReadStatus::end;
    length = n;
    return ReadStatus::line;
}

bool TextReader::close() {
    if (fs_ == nullptr) return true;
    bool ok = fs_->close(handle_);
    fs_ = nullptr;
    handle_ = 0;
    buffer_.clear();
    buffer_.shrink_to_fit();
    // The view may point into the buffer just released.
    last_ = {};
    return ok;
}

// ---- writing -------------------------------------------------------------

TextWriter::~TextWriter() { close(); }

bool TextWriter::create(FileSystem& fs, const std::string& dos_path) {
    close();
    return open_file(fs, fs.create_truncate(dos_path));
}

bool TextWriter::create_new(FileSystem& fs, const std::string& dos_path) {
    close();
    return open_file(fs, fs.create_new(dos_path));
}

bool TextWriter::open_file(FileSystem& fs, Handle h) {
    if (h == 0) return false;
    sink_ = Sink::file;
    fs_ = &fs;
    handle_ = h;
    position_ = 0;
    buffer_.resize(kBufferSize);
    used_ = 0;
    failed_ = false;
    return true;
}

void TextWriter::open_standard_output() {
    close();
    sink_ = Sink::standard_output;
    buffer_.resize(kBufferSize);
    used_ = 0;
    failed_ = false;
}

void TextWriter::open_string(std::string& target) {
    close();
    sink_ = Sink::string;
    target_ = &target;
    buffer_.resize(kBufferSize);
    used_ = 0;
    failed_ = false;
}

bool TextWriter::emit(const char* data, std::size_t count) {
    if (count == 0) return true;
    switch (sink_) {
        case Sink::none: return false;
        case Sink::file: {
            long n = fs_->write_at(handle_, position_, data, count);
            // A short write is a failure as well. The callers then set failed_, so no later write
            // continues from a wrong position.
            if (n < 0 || static_cast<std::size_t>(n) != count) return false;
            position_ += count;
            return true;
        }
        case Sink::standard_output: return write_standard_output(data, count);
        case Sink::string: target_->append(data, count); return true;
    }
    return false;
}

bool TextWriter::flush() {
    if (failed_ || sink_ == Sink::none) {
        failed_ = true;
        return false;
    }
    if (!emit(buffer_.data(), used_)) failed_ = true;
    // The buffer is emptied after a failure too; its bytes are dropped, not tried again.
    used_ = 0;
    return !failed_;
}

bool TextWriter::write(std::string_view text) {
    if (failed_ || sink_ == Sink::none) {
        failed_ = true;
        return false;
    }
    const char* p = text.data();
    std::size_t left = text.size();
    // Short texts (most of a message's lines and fields) are translated
    // byte by byte when they surely fit.
    if (left <= 16 && buffer_.size() - used_ >= 2 * left) {
        // The worst case is a text of LFs only: 16 of them become 32 bytes, hence the test for
        // twice the length.
        char* dst = buffer_.data() + used_;
        for (std::size_t i = 0; i < left; ++i) {
            if (p[i] == kLf) *dst++ = kCr;
            *dst++ = p[i];
        }
        used_ = static_cast<std::size_t>(dst - buffer_.data());
        left = 0;
    }
    while (left > 0) {
        // Room for one more translated LF is kept at the end of the buffer.
        if (buffer_.size() - used_ < 2 && !flush()) return false;
        // With 16384 bytes and used_ at 16380, room is 3. If the third byte is an LF, two bytes
        // are copied and CR LF fills the last two places exactly.
        std::size_t room = buffer_.size() - used_ - 1;
        std::size_t take = std::min(left, room);
        const void* lf = std::memchr(p, kLf, take);
        std::size_t run = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : take;
        std::memcpy(buffer_.data() + used_, p, run);
        used_ += run;
        p += run;
        left -= run;
        if (lf) {
            buffer_[used_++] = kCr;
            buffer_[used_++] = kLf;
            ++p;
            --left;
        }
    }
    // A string target is brought up to date by every write, so its owner can read it while the
    // writer is open.
    if (sink_ == Sink::string) return flush();
    return true;
}

bool TextWriter::write_raw(std::string_view text) {
    if (failed_ || sink_ == Sink::none) {
        failed_ = true;
        return false;
    }
    const char* p = text.data();
    std::size_t left = text.size();
    // A block of a buffer's size or more goes out as it stands, in one
    // transfer.
    if (left >= buffer_.size()) {
        // Bytes already buffered must go out first, or the block would overtake them.
        if (!flush()) return false;
        if (!emit(p, left)) {
            failed_ = true;
            return false;
        }
        return true;
    }
    while (left > 0) {
        if (used_ == buffer_.size() && !flush()) return false;
        const std::size_t take = std::min(left, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, p, take);
        used_ += take;
        p += take;
        left -= take;
    }
    if (sink_ == Sink::string) return flush();
    return true;
}

bool TextWriter::put(char c) { return write(std::string_view(&c, 1)); }

bool TextWriter::print(const char* format, ...) {
    if (failed_ || sink_ == Sink::none) {
        failed_ = true;
        return false;
    }
    char local[512];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    bool result;
    if (n < 0) {
        failed_ = true;
        result = false;
    } else if (static_cast<std::size_t>(n) < sizeof local) {
        result = write(std::string_view(local, static_cast<std::size_t>(n)));
    } else {
        // n leaves out the NUL: 511 characters still fit in local, while 512 need 513 bytes here.
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        int m = std::vsnprintf(big.data(), big.size(), format, again);
        if (m != n) {
            failed_ = true;
            result = false;
        } else {
            result = write(std::string_view(big.data(), static_cast<std::size_t>(n)));
        }
    }
    va_end(again);
    return result;
}

bool TextWriter::close() {
    if (sink_ == Sink::none) return !failed_;
    // After an earlier failure the buffered rest is not written, but a file's handle is still
    // closed below.
    bool ok = !failed_ && flush();
    if (sink_ == Sink::file && !fs_->close(handle_)) ok = false;
    sink_ = Sink::none;
    fs_ = nullptr;
    handle_ = 0;
    target_ = nullptr;
    buffer_.clear();
    buffer_.shrink_to_fit();
    used_ = 0;
    if (!ok) failed_ = true;
    return ok;
}

}  // namespace platform
