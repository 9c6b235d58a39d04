// DOS text streams over the file layer. A TextReader reads lines the way a
// DOS text-mode stream delivers them: every CR is dropped wherever it stands,
// the byte 0x1A ends the file, a line ends after its LF and the last line
// may lack one; lines are copied out, or read in place out of the reader's
// buffer. A TextWriter writes each LF as CR LF and every other byte
// unchanged, to a file, to standard output or to a string. Both are
// buffered, and both tell a failure of the file layer apart from the end of
// the data, so that callers can stop before trusting a short file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace platform {

enum class ReadStatus {
    line,   // a line (possibly without its LF) is in the buffer
    end,    // nothing more: end of the file or the byte 0x1A
    error,  // the file layer failed; what was read of the line is dropped
};

class TextReader {
public:
    static constexpr std::size_t kBufferSize = 16 * 1024;

    TextReader() = default;
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Opens an existing file for reading (no sharing restriction), reading
    // it in pieces of `buffer_size` bytes (at least kBufferSize). False when
    // it cannot be opened; a reader still open is closed first.
    bool open(FileSystem& fs, const std::string& dos_path, std::size_t buffer_size = kBufferSize);
    bool is_open() const { return fs_ != nullptr; }

    // Reads one line into `buffer`: at most buffer.size() - 1 characters,
    // stopping after an LF, followed by a NUL. `length` gets the number of
    // characters (the line itself may hold NUL bytes). A buffer of fewer
    // than two bytes, or a closed reader, gives `error`. After `end` or
    // `error` every further read gives the same.
    ReadStatus read_line(std::span<char> buffer, std::size_t& length);

    // Reads the same line read_line would with a buffer of `limit` + 1
    // bytes, and points `line` at it: straight into the reader's buffer when
    // the line lies whole in it, else at a copy of the reader's own. The
    // view stays valid until the next read or close; last_line() keeps it
    // readable after a read that gives `end` or `error`. `limit` stays the
    // same from one call to the next; a `limit` of 0 gives `error`.
    ReadStatus read_line_view(std::size_t limit, std::string_view& line);
    // The last line read_line_view delivered (empty before the first one),
    // valid until the next read or close.
    std::string_view last_line() const { return last_; }

    // Closes the file; false when the file layer reports a failed close.
    bool close();

    // Shows every piece read from the file, as read and before any line is
    // taken out of it, to `watch` with the offset it was read at (pieces
    // come in file order). Cleared by open.
    void watch_reads(void (*watch)(void* context, std::uint64_t offset, const char* bytes, std::size_t count),
                     void* context) {
        watch_ = watch;
        watch_context_ = context;
    }

    // Bytes of the file taken so far: those of every line delivered and of
    // the end that was met (an 0x1A counts; bytes after it do not).
    std::uint64_t consumed() const { return position_ - (end_ - next_); }

private:
    bool fill();
    // Moves the last line out of the buffer or the spare line before either
    // is overwritten.
    void keep_last_line();

    FileSystem* fs_ = nullptr;
    Handle handle_ = 0;
    std::uint64_t position_ = 0;
    std::vector<char> buffer_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
    // Where the next CR and 0x1A stand in the buffer at or after next_ (end_
    // when there is none), found once per fill and again once passed.
    std::size_t next_cr_ = 0;
    std::size_t next_eof_ = 0;
    std::vector<char> spare_;  // a line read_line_view had to copy
    std::vector<char> kept_;   // the last line, moved out of the way
    std::string_view last_;
    void (*watch_)(void*, std::uint64_t, const char*, std::size_t) = nullptr;
    void* watch_context_ = nullptr;
};

class TextWriter {
public:
    static constexpr std::size_t kBufferSize = 16 * 1024;

    TextWriter() = default;
    ~TextWriter();  // flushes and closes, ignoring the outcome
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Creates the file, truncating one that exists. False when it cannot be
    // created; a writer still open is closed first.
    bool create(FileSystem& fs, const std::string& dos_path);
    // Creates a new file; false when a file (or a link) of that name exists
    // already or it cannot be created. Nothing existing is ever written.
    bool create_new(FileSystem& fs, const std::string& dos_path);
    // Writes to the process's standard output (never closed by close()).
    void open_standard_output();
    // Appends to `target`, which must outlive the writer; for tests and for
    // texts assembled in memory.
    void open_string(std::string& target);
    bool is_open() const { return sink_ != Sink::none; }

    // Each returns false when this or any earlier write, flush or close of
    // this stream failed; after a failure nothing more is written.
    bool write(std::string_view text);
    // Writes `text` as it stands: for text whose line ends already are
    // CR LF. A text of kBufferSize bytes or more is transferred at once.
    bool write_raw(std::string_view text);
    bool put(char c);
    // printf-style formatting, of any length; the result goes through
    // write(). A format the C library rejects counts as a failed write.
    [[gnu::format(printf, 2, 3)]] bool print(const char* format, ...);
    bool flush();
    // Flushes and closes. A file is closed even when the flush failed.
    bool close();

    bool ok() const { return !failed_; }

private:
    enum class Sink { none, file, standard_output, string };

    bool open_file(FileSystem& fs, Handle h);
    bool emit(const char* data, std::size_t count);

    Sink sink_ = Sink::none;
    FileSystem* fs_ = nullptr;
    Handle handle_ = 0;
    std::uint64_t position_ = 0;
    std::string* target_ = nullptr;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace platform
