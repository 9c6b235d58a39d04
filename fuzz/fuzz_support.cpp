// The shared pieces of the fuzz targets.
#include "fuzz_support.h"

#include "engine/db_host.h"
#include "engine/flush.h"

namespace kvfuzz {

// Packs several files into one fuzz input and unpacks them, lets the engine run on files held in
// memory, and gives a clock that moves only by counted steps. A MemoryDatabase object takes over
// the engine's file layer while it lives.
std::vector<NamedFile> split_files(const std::uint8_t* data, std::size_t size) {
    std::vector<NamedFile> out;
    std::size_t p = 0;
    while (p < size) {
        std::size_t name_len = data[p++];
        if (p + name_len + 2 > size) break;
        NamedFile f;
        f.name.assign(reinterpret_cast<const char*>(data + p), name_len);
        p += name_len;
        std::size_t n = static_cast<std::size_t>(data[p] | (data[p + 1] << 8));
        p += 2;
        // A size larger than what is left is cut down, so the last file is kept with the bytes
        // there are.
        if (n > size - p) n = size - p;
        f.bytes.assign(data + p, data + p + n);
        p += n;
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<std::uint8_t> join_files(const std::vector<NamedFile>& files) {
    std::vector<std::uint8_t> out;
    for (const auto& f : files) {
        out.push_back(static_cast<std::uint8_t>(f.name.size()));
        out.insert(out.end(), f.name.begin(), f.name.end());
        std::size_t n = f.bytes.size() > 0xFFFF ? 0xFFFF : f.bytes.size();
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.insert(out.end(), f.bytes.begin(), f.bytes.begin() + static_cast<long>(n));
    }
    return out;
}

MemoryDatabase::MemoryDatabase() {
    fs.set_size_limit(8u << 20);
    engine::db_use_file_system(&fs);
}

MemoryDatabase::~MemoryDatabase() {
    // The engine must let go before its file layer is taken away, and fs itself is destroyed only
    // after this body.
    engine::abandon_database();
    engine::db_use_file_system(nullptr);
}

void MemoryDatabase::put_all(std::vector<NamedFile> files) {
    for (auto& f : files) fs.put(f.name, std::move(f.bytes));
}

platform::DosDateTime StepClock::now() {
    platform::DosDateTime t;
    t.date = {14, 3, 2026};
    // Wraps after twelve hours, so the time stays between noon and midnight and the fixed date
    // holds; 6150 steps give 12:01:01.50.
    std::int64_t h = 12 * 360000 + steps_ % (12 * 360000);
    t.time.hundredths = static_cast<int>(h % 100);
    t.time.second = static_cast<int>(h / 100 % 60);
    t.time.minute = static_cast<int>(h / 6000 % 60);
    t.time.hour = static_cast<int>(h / 360000);
    return t;
}

std::int64_t StepClock::calendar_time() { return 1773489600 + steps_ / 100; }

}  // namespace kvfuzz
