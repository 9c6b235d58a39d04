// Reads served from a shared read-only mapping of a file instead of one
// system call each. The mapping shows what other processes write to the
// file on this host the moment they write it, as a positioned read at the
// moment of the call does, so nothing read through it is ever stale.
//
// A file is mapped once it has been read a few times (one-off reads of small
// files keep their plain reads), and mapped anew when it has grown. A read
// that the mapping does not cover is not served, and the caller reads the
// file itself. A read that meets pages another process truncated away is
// not served either: the mapping is dropped and the caller's own read then
// gives the short count it gives for a short file. An implementation
// without mappings serves nothing and everything still works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_system.h"

namespace platform {

class MappedReads {
public:
    MappedReads();
    ~MappedReads();
    MappedReads(const MappedReads&) = delete;
    MappedReads& operator=(const MappedReads&) = delete;

    // Copies `count` bytes at `offset` of the open file `h` into `data` and
    // returns true, or returns false (nothing promised about `data`) when
    // the caller must read them itself.
    bool read(Handle h, std::uint64_t offset, void* data, std::size_t count);
    // Starts bringing `count` bytes at `offset` of `h`, and the byte a read
    // of them probes, into the processor's caches when the mapping covers
    // them (prefetch instructions: they load nothing and cannot fault).
    // Counts as no read and maps nothing.
    void prefetch(Handle h, std::uint64_t offset, std::size_t count) const;
    // Drops what is kept for `h`; called before the handle is closed.
    void forget(Handle h);
    // Serves no read of `h` from now on, until it is forgotten.
    void refuse(Handle h);

private:
    struct Table;
    std::unique_ptr<Table> table_;
};

}  // namespace platform
