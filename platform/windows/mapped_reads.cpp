// Windows: no mapped reads. Every read is left to the file layer's own
// positioned read, which sees other processes' writes as the mapping would.
#include "platform/mapped_reads.h"

namespace platform {

struct MappedReads::Table {};

MappedReads::MappedReads() = default;
MappedReads::~MappedReads() = default;

bool MappedReads::read(Handle, std::uint64_t, void*, std::size_t) { return false; }

void MappedReads::prefetch(Handle, std::uint64_t, std::size_t) const {}

void MappedReads::forget(Handle) {}

void MappedReads::refuse(Handle) {}

}  // namespace platform
