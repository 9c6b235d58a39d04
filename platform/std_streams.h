// The process's standard output and standard error as byte sinks. The
// programs print all their texts through a TextWriter (text_stream.h) that
// ends up in standard output, and their diagnostics straight to standard
// error, unbuffered, in the order they are written.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Writes all `count` bytes to standard output, retrying short writes.
// Returns false when the stream refuses them (closed, full, broken pipe).
bool write_standard_output(const char* data, std::size_t count);

// Writes all `count` bytes to standard error at once, retrying short
// writes. Returns false when the stream refuses them; a program has
// nowhere to report that, so its callers may leave it unchecked.
bool write_standard_error(const char* data, std::size_t count);
inline bool write_standard_error(std::string_view text) { return write_standard_error(text.data(), text.size()); }

}  // namespace platform
