// Whole files through a file layer.
#include "platform/whole_files.h"

#include "platform/path_parts.h"

namespace platform {

std::string missing_folder(FileSystem& files, const std::string& folder) {
    // A folder that is not there is the usual cause of a name that cannot
    // be opened: a mistyped name.
    std::string dir = folder;
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\') && dir[dir.size() - 2] != ':') dir.pop_back();
    if (dir.empty()) return {};
    switch (files.find(dir)) {
        case Found::directory: return {};
        case Found::file: return dir + " is a file, not a folder";
        case Found::nothing: break;
    }
    return "the folder " + dir + " does not exist";
}

bool read_file(FileSystem& files, const std::string& path, std::vector<std::uint8_t>& out,
               std::string& error) {
    const Handle h = files.open(path, Access::read, Share::none);
    if (!h) {
        // A folder under the name opens but cannot be read.
        if (files.find(path) == Found::directory) {
            error = "cannot read " + path;
            return false;
        }
        error = "cannot open " + path;
        const std::string missing = missing_folder(files, split_path(path).folder);
        const Found found = files.find(path);
        if (!missing.empty())
            error += ": " + missing;
        else if (found == Found::nothing)
            error += ": no such file";
        else if (found == Found::file)
            error += ": permission denied, or it is open in another program (another process holds it with a denying share mode)";
        return false;
    }
    // Read to the end, whatever size the file had when opened.
    const long long size = files.size(h);
    out.assign(static_cast<std::size_t>(size > 0 ? size : 0), 0);
    std::size_t done = 0;
    bool failed = size < 0;
    while (!failed) {
        if (done == out.size()) out.resize(out.size() + 65536);
        const long got = files.read_at(h, done, out.data() + done, out.size() - done);
        if (got < 0) failed = true;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    if (!files.close(h)) failed = true;
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool read_text_file(FileSystem& files, const std::string& path, std::string& out, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(files, path, bytes, error)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool write_synced(FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const Handle h = fs.create_truncate(path);
    if (!h) return false;
    bool ok = bytes.empty() || fs.write_at(h, 0, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
    ok = ok && fs.sync(h);
    return fs.close(h) && ok;
}

}  // namespace platform
