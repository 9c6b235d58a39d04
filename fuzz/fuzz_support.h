// Shared pieces of the fuzz targets: an in-memory database folder installed
// as the engine's file layer, splitting one input into several files, a
// clock that moves only when slept on, and a byte reader for op scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/testing/memory_file_system.h"

namespace kvfuzz {

// A fuzz input holding several files: records of [name length u8][name]
// [size u16 LE][bytes], until the input runs out.
struct NamedFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};
std::vector<NamedFile> split_files(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> join_files(const std::vector<NamedFile>& files);

// Installs a fresh in-memory file layer as the engine's for the lifetime of
// the object, and makes sure the engine is closed afterwards.
class MemoryDatabase {
public:
    MemoryDatabase();
    ~MemoryDatabase();
    platform::MemoryFileSystem fs;
    // Puts every file of a split input in place.
    void put_all(std::vector<NamedFile> files);
};

// A clock standing at noon of a fixed day; each sleep moves it on by one
// clock step, so the retry pauses of the programs end without real waits.
class StepClock final : public platform::Clock {
public:
    platform::DosDateTime now() override;
    std::int64_t calendar_time() override;
    void sleep_step() override { ++steps_; }

private:
    std::int64_t steps_ = 0;  // hundredths since noon
};

// Reads an op script byte by byte; past its end every read gives 0.
class ByteScript {
public:
    ByteScript(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    std::size_t position() const { return pos_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t word() {
        std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }
    // Fills `out` with the next bytes, zeros past the end.
    void fill(std::uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = byte();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace kvfuzz
