// Mapped reads on POSIX hosts: one MAP_SHARED, PROT_READ mapping per
// handle, covering the file as it was when mapped. Reads are served from the
// pages before the one that held the file's last byte.
//
// Another process may truncate a mapped file; touching a page beyond its new
// end raises SIGBUS, while the rest of the page that holds the new end reads
// as zero bytes. So each copy out of the mapping also touches one byte of
// the page after the last one it copied from (the mapping always has that
// page): a file cut anywhere before the end of the copied range raises
// SIGBUS, also when the cut lies inside the copied range's last page. The
// copy is the only code run with a recovery point set: a SIGBUS handler,
// installed with the first mapping, jumps back to it while a copy is
// running and otherwise passes the signal on as it was handled before. The
// read then drops the mapping and reports that it served nothing, and the
// caller's positioned read gives what the file now holds.
#include "platform/mapped_reads.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// A file is mapped after this many reads of it that the mapping did not
// serve, and looked at again for growth after as many more.
constexpr unsigned kReadsBeforeMapping = 16;
// Files of one page or less are read with plain reads.
constexpr std::uint64_t kSmallestMapping = 4096;

// The recovery point of the copy that is running, if any (the signal flag
// of this layer: one per thread, read by the handler).
thread_local sigjmp_buf* volatile copy_recovery = nullptr;
struct sigaction previous_bus_action {};
bool handler_installed = false;

void on_bus_error(int signal, siginfo_t* info, void* context) {
    if (copy_recovery != nullptr) siglongjmp(*copy_recovery, 1);
    // Not ours: hand the signal on as it was handled before.
    if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0 && previous_bus_action.sa_sigaction != nullptr) {
        previous_bus_action.sa_sigaction(signal, info, context);
        return;
    }
    if (previous_bus_action.sa_handler != SIG_DFL && previous_bus_action.sa_handler != SIG_IGN &&
        previous_bus_action.sa_handler != nullptr) {
        previous_bus_action.sa_handler(signal);
        return;
    }
    // The default action: returning re-runs the faulting access, which now
    // ends the process as it would have without this handler.
    ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

bool install_handler() {
    if (handler_installed) return true;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    // SA_NODEFER: the jump out of the handler leaves the signal unblocked.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &previous_bus_action) != 0) return false;
    handler_installed = true;
    return true;
}

// Copies out of the mapping and touches `probe`; false when a page of
// either is gone.
bool guarded_copy(void* to, const unsigned char* from, std::size_t count, const unsigned char* probe) {
    sigjmp_buf recovery;
    if (sigsetjmp(recovery, 0) != 0) {
        copy_recovery = nullptr;
        return false;
    }
    // The fences keep the copy between the two stores, which the handler
    // reads.
    copy_recovery = &recovery;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, count);
    static_cast<void>(*static_cast<const volatile unsigned char*>(probe));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copy_recovery = nullptr;
    return true;
}

struct Mapping {
    const unsigned char* base = nullptr;
    std::uint64_t length = 0;  // the mapping: the file's pages when it was mapped
    std::uint64_t served = 0;  // the pages reads are served from: all but the last
    unsigned unserved = 0;     // reads not served since the last look at the file
    bool refused = false;      // the handle's reads are never served
};

std::uint64_t page_size() {
    static const std::uint64_t size = [] {
        long n = ::sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<std::uint64_t>(n) : 4096u;
    }();
    return size;
}

void unmap(Mapping& m) {
    if (m.base != nullptr) ::munmap(const_cast<unsigned char*>(m.base), m.length);
    m.base = nullptr;
    m.length = m.served = 0;
}

// Maps the file anew when it has grown by whole pages since it was mapped.
void remap_if_grown(Handle h, Mapping& m) {
    struct stat st {};
    if (::fstat(h, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    const std::uint64_t served = (static_cast<std::uint64_t>(st.st_size) - 1) / page_size() * page_size();
    if (served < kSmallestMapping || served <= m.served) return;
    if (!install_handler()) return;
    const std::uint64_t length = served + page_size();
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, h, 0);
    if (p == MAP_FAILED) return;
    unmap(m);
    m.base = static_cast<const unsigned char*>(p);
    m.length = length;
    m.served = served;
}

}  // namespace

struct MappedReads::Table {
    std::vector<Mapping> by_handle;  // indexed by handle
};

MappedReads::MappedReads() : table_(std::make_unique<Table>()) {}

MappedReads::~MappedReads() {
    for (Mapping& m : table_->by_handle) unmap(m);
}

bool MappedReads::read(Handle h, std::uint64_t offset, void* data, std::size_t count) {
    if (h <= 0) return false;
    auto& table = table_->by_handle;
    if (static_cast<std::size_t>(h) >= table.size()) table.resize(static_cast<std::size_t>(h) + 1);
    Mapping& m = table[static_cast<std::size_t>(h)];
    if (m.refused) return false;
    auto covered = [&] { return offset <= m.served && count <= m.served - offset; };
    if (!covered()) {
        if (++m.unserved < kReadsBeforeMapping) return false;
        m.unserved = 0;
        remap_if_grown(h, m);
        if (!covered()) return false;
    }
    // The page after the last one copied from; within the mapping, since
    // reads end before its last page.
    const std::uint64_t probe = ((offset + count - 1) / page_size() + 1) * page_size();
    if (guarded_copy(data, m.base + offset, count, m.base + probe)) return true;
    // Pages of the mapping are gone: the file was truncated under it.
    unmap(m);
    return false;
}

void MappedReads::prefetch(Handle h, std::uint64_t offset, std::size_t count) const {
    const auto& table = table_->by_handle;
    if (h <= 0 || count == 0 || static_cast<std::size_t>(h) >= table.size()) return;
    const Mapping& m = table[static_cast<std::size_t>(h)];
    if (m.base == nullptr || offset > m.served || count > m.served - offset) return;
    constexpr std::uint64_t kLine = 64;
    const std::uint64_t end = offset + count;
    for (std::uint64_t at = offset & ~(kLine - 1); at < end; at += kLine) __builtin_prefetch(m.base + at, 0, 3);
    __builtin_prefetch(m.base + ((end - 1) / page_size() + 1) * page_size(), 0, 3);
}

void MappedReads::forget(Handle h) {
    auto& table = table_->by_handle;
    if (h <= 0 || static_cast<std::size_t>(h) >= table.size()) return;
    unmap(table[static_cast<std::size_t>(h)]);
    table[static_cast<std::size_t>(h)].unserved = 0;
    table[static_cast<std::size_t>(h)].refused = false;
}

void MappedReads::refuse(Handle h) {
    if (h <= 0) return;
    auto& table = table_->by_handle;
    if (static_cast<std::size_t>(h) >= table.size()) table.resize(static_cast<std::size_t>(h) + 1);
    unmap(table[static_cast<std::size_t>(h)]);
    table[static_cast<std::size_t>(h)].refused = true;
}

}  // namespace platform
