// A fresh temporary folder per test, and small file helpers.
#include "support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace kvtest {

// Makes a randomly named folder under the system's temporary directory and removes it with its
// contents when the object goes. The helpers below read and write whole files in binary mode, so
// line ends stay as given on Windows too.
TempDir::TempDir() {
    // A random name, taken only when create_directory made the folder anew.
    static std::mt19937_64 random{std::random_device{}() ^
                                  static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        // The mask keeps 48 bits, which is 12 hex digits; with the prefix and the final zero that
        // is 20 of the 32 bytes.
        std::snprintf(name, sizeof name, "kvtest-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::error_code ec;
        const std::filesystem::path candidate = base / name;
        // Returns false for a folder that already exists, so a taken name leads to another attempt
        // and is not shared.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // Taking the error code keeps remove_all from reporting a failed removal by an exception,
    // which must not leave a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    // A file that cannot be opened reads as empty, just like a file of no bytes.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_text(const std::string& path) {
    auto b = read_file(path);
    return std::string(b.begin(), b.end());
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

long long file_size(const std::string& path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    // Gives -1 for a missing file, which sets it apart from an empty one with 0.
    return ec ? -1 : static_cast<long long>(n);
}

}  // namespace kvtest
