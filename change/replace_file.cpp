// A whole file replaced through a new file beside it.
#include "change/replace_file.h"

namespace change {

// Writes the new bytes to a file of its own beside the target, syncs and closes it, and only then
// renames it over the target, so that a failure before the rename leaves the old file as it was.
// The result tells the caller which step ended the work, and write_file_replacing turns it into a
// message.
Replaced replace_file(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& temp, const std::function<bool()>& before_rename) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    // A name of our own beside the file, created new; one a kill left
    // behind is removed first.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string left = path + "." + std::to_string(attempt) + ".new";
        if (fs.find(left) == platform::Found::file || fs.is_link(left)) fs.remove(left);
    }
    platform::Handle h = 0;
    for (int attempt = 0; attempt < 100 && !h; ++attempt) {
        temp = path + "." + std::to_string(attempt) + ".new";
        // A name still taken, such as by a folder, is passed over, and a failed create moves on to
        // the next number.
        if (fs.find(temp) == platform::Found::nothing && !fs.is_link(temp)) h = fs.create_new(temp);
    }
    if (!h) return Replaced::not_created;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        // A write may take fewer bytes than asked: if 6 of 10 go in, the next call starts at
        // offset 6 with 4 left. Empty `bytes` skips the loop and gives an empty file.
        const long put = fs.write_at(h, done, bytes.data() + done, bytes.size() - done);
        if (put <= 0) ok = false;
        else done += static_cast<std::size_t>(put);
    }
    // On the disk before its name replaces the old file's.
    ok = fs.sync(h) && ok;
    // The call stands before `&& ok` so that the handle is closed even after a failed write.
    ok = fs.close(h) && ok;
    // Runs even when the write failed, so a caller's callback must expect that; its refusal then
    // wins over not_written.
    if (before_rename && !before_rename()) {
        fs.remove(temp);
        return Replaced::dropped;
    }
    if (!ok) {
        fs.remove(temp);
        return Replaced::not_written;
    }
    if (!fs.rename_replacing(temp, path)) {
        fs.remove(temp);
        return Replaced::not_renamed;
    }
    // The rename has happened by now, so a failed folder sync does not change the result.
    fs.sync_folder(folder.empty() ? "." : folder);
    return Replaced::done;
}

bool write_file_replacing(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes,
                          std::string& error) {
    std::string temp;
    switch (replace_file(fs, path, bytes, temp)) {
        case Replaced::done: return true;
        case Replaced::not_created: error = "cannot create a temporary file next to " + path; return false;
        case Replaced::not_written:
        case Replaced::dropped: error = "cannot write " + temp; return false;
        case Replaced::not_renamed: error = "cannot replace " + path; return false;
    }
    return false;
}

}  // namespace change
