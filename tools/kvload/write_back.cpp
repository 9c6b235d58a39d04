// Written blocks kept in memory and written below in runs.
#include "tools/kvload/write_back.h"

#include <algorithm>
#include <cstring>

namespace tools {

// Holds written bytes in 64 KiB blocks per open handle and passes them to the base layer in larger
// runs. The opening calls go through track, which starts the state that file() later looks up;
// write_at fills blocks, read_at lays them over what the base holds, and write_out empties them.
// kept_ counts the blocks of all files together, so passing the bound writes out every file. A
// failed write marks its file for good. `base` is held by reference and must outlive this object,
// whose destructor still writes to it.
WriteBackFileSystem::WriteBackFileSystem(platform::FileSystem& base, std::size_t bound) : base_(base), bound_(bound) {}

WriteBackFileSystem::~WriteBackFileSystem() { write_all(); }

platform::Handle WriteBackFileSystem::track(platform::Handle h) {
    if (!h) return h;
    files_[h] = File{};
    // Read through a mapping, a file would add its every page to memory.
    base_.read_plainly(h);
    return h;
}

WriteBackFileSystem::File* WriteBackFileSystem::file(platform::Handle h) {
    // The size is asked below on first use, and again after truncate sets it back to -1. If the
    // base answers with a negative value it stays unknown, and write_at refuses.
    auto it = files_.find(h);
    if (it == files_.end()) return nullptr;
    if (it->second.size < 0) it->second.size = base_.size(h);
    return &it->second;
}

bool WriteBackFileSystem::write_out(platform::Handle h, File& f) {
    // Runs of consecutive blocks, written through a staging buffer of a few
    // MiB at most.
    constexpr std::size_t kRun = std::size_t(4) << 20;
    std::vector<std::uint8_t> run;
    std::uint64_t run_start = 0;
    // A file that failed before writes nothing more, yet its blocks are still dropped and taken
    // off kept_, so the memory is freed.
    bool ok = !f.failed;
    auto write_run = [&] {
        if (run.empty()) return;
        if (ok && base_.write_at(h, run_start, run.data(), run.size()) != static_cast<long>(run.size())) ok = false;
        run.clear();
    };
    for (const auto& [number, bytes] : f.blocks) {
        const std::uint64_t start = number * kBlock;
        if (static_cast<long long>(start) >= f.size) break;
        // The last block is cut at the file's size, so its zero padding is not written: with a
        // size of 150000, block 2 starts at 131072 and gives 18928 bytes.
        const std::size_t length = static_cast<std::size_t>(std::min<long long>(kBlock, f.size - static_cast<long long>(start)));
        // A gap or a full run starts a new write: blocks 0, 1 and 3 go out as 131072 bytes at 0
        // and a second write at 196608. A run holds at most 64 blocks.
        if (!run.empty() && (run_start + run.size() != start || run.size() + length > kRun)) write_run();
        if (run.empty()) {
            run.reserve(kRun);
            run_start = start;
        }
        run.insert(run.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    }
    write_run();
    kept_ -= f.blocks.size() * kBlock;
    f.blocks.clear();
    // `last` points into the map just cleared and would dangle.
    f.last = nullptr;
    if (!ok) f.failed = true;
    return ok;
}

bool WriteBackFileSystem::write_all() {
    bool ok = true;
    for (auto& [h, f] : files_)
        if (!write_out(h, f)) ok = false;
    return ok;
}

bool WriteBackFileSystem::flush() { return write_all(); }

platform::Handle WriteBackFileSystem::open(const std::string& p, platform::Access a, platform::Share s) {
    return track(base_.open(p, a, s));
}
platform::Handle WriteBackFileSystem::create_new(const std::string& p) { return track(base_.create_new(p)); }
platform::Handle WriteBackFileSystem::create_truncate(const std::string& p) { return track(base_.create_truncate(p)); }
platform::Handle WriteBackFileSystem::open_no_follow(const std::string& p, platform::Access a, platform::Share s) {
    return track(base_.open_no_follow(p, a, s));
}

long WriteBackFileSystem::read_at(platform::Handle h, std::uint64_t offset, void* data, std::size_t count) {
    File* f = file(h);
    if (!f || f->blocks.empty()) return f && f->failed ? -1 : base_.read_at(h, offset, data, count);
    if (f->failed || f->size < 0) return -1;
    if (offset >= static_cast<std::uint64_t>(f->size)) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(f->size) - offset));
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        const std::uint64_t number = at / kBlock;
        const std::size_t in_block = static_cast<std::size_t>(at % kBlock);
        const std::size_t n = std::min(count - done, kBlock - in_block);
        if (const std::vector<std::uint8_t>* b = f->block(number)) {
            std::memcpy(out + done, b->data() + in_block, n);
        } else {
            // Below what the writes reached the file may be shorter on
            // disk: what it lacks there is zeros.
            const long got = base_.read_at(h, at, out + done, n);
            if (got < 0) return -1;
            if (static_cast<std::size_t>(got) < n) std::memset(out + done + got, 0, n - static_cast<std::size_t>(got));
        }
        done += n;
    }
    return static_cast<long>(count);
}

long WriteBackFileSystem::write_at(platform::Handle h, std::uint64_t offset, const void* data, std::size_t count) {
    File* f = file(h);
    if (!f) return base_.write_at(h, offset, data, count);
    if (f->failed || f->size < 0) return -1;
    if (count == 0) return 0;
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        const std::uint64_t number = at / kBlock;
        const std::size_t in_block = static_cast<std::size_t>(at % kBlock);
        // A write is split at block borders: 100 bytes at offset 65500 become 36 bytes in block 0
        // and 64 in block 1.
        const std::size_t n = std::min(count - done, kBlock - in_block);
        std::vector<std::uint8_t>* b = f->block(number);
        if (!b) {
            b = &f->blocks[number];
            b->assign(kBlock, 0);
            kept_ += kBlock;
            f->last_number = number;
            f->last = b;
            // A block not wholly written holds what the file holds there.
            if (n < kBlock && static_cast<long long>(number * kBlock) < f->size) {
                // Without this read, the bytes around a partial write would go out as the zeros
                // just assigned. A short read leaves those zeros behind what it got, as fits a
                // block reaching past the end on disk.
                const long got = base_.read_at(h, number * kBlock, b->data(), kBlock);
                if (got < 0) {
                    f->failed = true;
                    return -1;
                }
            }
        }
        std::memcpy(b->data() + in_block, in + done, n);
        done += n;
    }
    // The size has to grow before write_all may run: write_out cuts at f.size and then drops the
    // blocks, so new bytes past the old end would be lost.
    f->size = std::max<long long>(f->size, static_cast<long long>(offset + count));
    if (kept_ > bound_ && !write_all()) return -1;
    return static_cast<long>(count);
}

long long WriteBackFileSystem::size(platform::Handle h) {
    File* f = file(h);
    return f ? f->size : base_.size(h);
}

bool WriteBackFileSystem::close(platform::Handle h) {
    auto it = files_.find(h);
    bool ok = true;
    if (it != files_.end()) {
        ok = write_out(h, it->second);
        files_.erase(it);
    }
    // The base handle is closed even when writing out failed; the failure still shows in the
    // result.
    return base_.close(h) && ok;
}

bool WriteBackFileSystem::truncate(platform::Handle h, std::uint64_t length) {
    File* f = file(h);
    if (!f) return base_.truncate(h, length);
    if (!write_out(h, *f)) return false;
    // The kept blocks went out first, so none can later bring back bytes past the cut. The next
    // use asks the size anew.
    f->size = -1;
    return base_.truncate(h, length);
}

bool WriteBackFileSystem::sync(platform::Handle h) {
    File* f = file(h);
    if (f && !write_out(h, *f)) return false;
    return base_.sync(h);
}

// Calls by path go straight down without writing kept blocks out, so for a file still open they
// meet only the bytes that have reached the base.
bool WriteBackFileSystem::remove(const std::string& p) { return base_.remove(p); }
platform::Found WriteBackFileSystem::find(const std::string& p) { return base_.find(p); }
bool WriteBackFileSystem::sync_folder(const std::string& p) { return base_.sync_folder(p); }
bool WriteBackFileSystem::rename_replacing(const std::string& from, const std::string& to) {
    return base_.rename_replacing(from, to);
}
bool WriteBackFileSystem::list_folder(const std::string& p, std::vector<std::string>& names) {
    return base_.list_folder(p, names);
}
bool WriteBackFileSystem::make_folder(const std::string& p) { return base_.make_folder(p); }
bool WriteBackFileSystem::remove_folder(const std::string& p) { return base_.remove_folder(p); }
bool WriteBackFileSystem::is_link(const std::string& p) { return base_.is_link(p); }

}  // namespace tools
