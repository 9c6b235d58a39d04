// Shared pieces of the fuzz targets: an in-memory database folder installed
// as the engine's file layer, and splitting one input into several files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_file_system.h"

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
};

}  // namespace kvfuzz
