// A fresh folder for one test, removed with everything in it afterwards,
// and small file helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

// Whether a test can make symbolic links: not on Windows, where that takes a
// privilege (or developer mode) a test run cannot count on, so the cases
// with links are POSIX only.
#ifdef _WIN32
inline constexpr bool kSymbolicLinks = false;
#else
inline constexpr bool kSymbolicLinks = true;
#endif

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The folder as a DOS directory prefix for db_open ("<path>/").
    std::string prefix() const { return path_ + "/"; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);
long long file_size(const std::string& path);

}  // namespace kvtest
