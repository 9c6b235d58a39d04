// Files, folders, dictionaries and options shared by the sysop tools.
#include "tools/common.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/version.h"
#include "platform/dos_path.h"

namespace tools {

// Reads files whole, replaces a file through a temporary one, loads dictionaries and handles the
// command line for the tools. load_dictionary and read_text_file rest on read_file, and a file
// that fails comes back as false with a text in `error`. parse_common_options only records what it
// meets; folder_command_line then judges that record, answers help or version first, and has set
// the exit code whenever it returns false.
bool read_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) {
    std::ifstream in(platform::resolve_host_path(path), std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool read_text_file(const std::string& path, std::string& out, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, bytes, error)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// Writes the bytes to the target's name plus ".new" and renames that over the target, so a failed
// write leaves the old file as it was. The temporary file sits in the target's folder, which keeps
// the rename within one folder; a leftover of that name is truncated and reused.
bool write_file_replacing(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    const std::string target = platform::resolve_host_path(path);
    const std::string temp = target + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot create " + temp;
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so the test below also catches bytes that are handed to the
        // system only now, as on a full disk.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            error = "cannot write " + temp;
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        error = "cannot replace " + path + ": " + ec.message();
        return false;
    }
    return true;
}

// An empty folder stays empty, so join_path("", "KV01CDB.DBD") gives a name in the current folder
// and not "/KV01CDB.DBD".
std::string directory_prefix(const std::string& folder) {
    if (folder.empty()) return folder;
    char last = folder.back();
    return (last == '/' || last == '\\') ? folder : folder + "/";
}

std::string join_path(const std::string& folder, const std::string& name) { return directory_prefix(folder) + name; }

bool load_dictionary(const std::string& path, engine::Catalog& out, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, bytes, error)) return false;
    // dictionary_counts below is given no length, so a file shorter than the header has to be
    // turned away before it is called.
    if (bytes.size() < static_cast<std::size_t>(engine::kDictionaryHeaderSize)) {
        error = path + " is not a dictionary: it is " + std::to_string(bytes.size()) +
                " bytes long, shorter than the 128-byte header";
        return false;
    }
    const std::size_t need = engine::dictionary_counts(bytes.data()).file_size();
    if (!engine::decode_dictionary(bytes.data(), bytes.size(), out)) {
        error = path + " is not a complete dictionary: its header declares " + std::to_string(need) +
                " bytes, the file has " + std::to_string(bytes.size());
        return false;
    }
    return true;
}

CommonOptions parse_common_options(int argc, char** argv) {
    CommonOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "-d" || a == "--dictionary") {
            if (i + 1 >= argc) {
                o.error = a + " needs a dictionary file name";
                return o;
            }
            // The next argument is taken as it stands, even one that starts with a dash, and is
            // stepped over.
            o.dictionary = argv[++i];
        } else if (a.rfind("--dictionary=", 0) == 0) {
            o.dictionary = a.substr(13);
        } else {  // operands, and options of the tool itself
            o.rest.push_back(a);
        }
    }
    // Catches both `--dictionary=` and `-d` followed by an empty argument.
    if (o.dictionary.empty()) o.error = "the dictionary name is empty";
    return o;
}

// With both options given, help wins. folder_command_line calls this before it looks at o.error,
// so help is printed even beside a wrong option.
bool answered_help_or_version(const CommonOptions& o, const char* tool, const char* help, int& exit_code) {
    if (!o.help && !o.version) return false;
    const std::string text = o.help ? std::string(help) : app::version_line(tool);
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    exit_code = written && std::fflush(stdout) == 0 ? kExitOk : kExitCannot;
    if (exit_code != kExitOk) std::fprintf(stderr, "%s: cannot write to standard output\n", tool);
    return true;
}

bool folder_command_line(const CommonOptions& o, const char* tool, const char* help, std::string& folder,
                         int& exit_code) {
    if (answered_help_or_version(o, tool, help, exit_code)) return false;
    std::string why = o.error;
    // The first complaint is the one kept. A lone "-" has length 1 and so passes as a folder name.
    for (const auto& a : o.rest)
        if (why.empty() && a.size() > 1 && a[0] == '-') why = "unknown option " + a;
    if (why.empty() && o.rest.size() > 1) why = "expected at most one folder";
    if (!why.empty()) {
        std::fprintf(stderr, "%s: %s\nTry %s --help.\n", tool, why.c_str(), tool);
        exit_code = kExitUsage;
        return false;
    }
    folder = o.rest.empty() ? "" : o.rest[0];
    return true;
}

}  // namespace tools
