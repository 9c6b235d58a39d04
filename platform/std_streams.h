// The process's standard output as a byte sink. The programs print all their
// texts through a TextWriter (text_stream.h) that ends up here.
#pragma once

#include <cstddef>

namespace platform {

// Writes all `count` bytes to standard output, retrying short writes.
// Returns false when the stream refuses them (closed, full, broken pipe).
bool write_standard_output(const char* data, std::size_t count);

}  // namespace platform
