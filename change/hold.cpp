// Taking the hold on a database, and the names of its files.
#include "change/hold.h"

#include "change/database_files.h"
#include "format/catalog.h"

namespace change {

bool DatabaseHold::take(platform::FileSystem& fs, const std::string& folder, const std::string& dictionary,
                        std::string& error) {
    release();
    path_ = platform::join_path(folder, dictionary);
    if (fs.is_link(path_)) {
        error = path_ + " is a link; a tool changes only a dictionary that is a file of the folder";
        return false;
    }
    if (fs.file_kind(path_) == platform::FileKind::other) {
        error = path_ + " " + kNotAFile + "; nothing changed";
        return false;
    }
    if (fs.find(path_) != platform::Found::file) {
        error = "cannot open " + path_;
        const std::string missing = platform::missing_folder(fs, folder);
        if (!missing.empty())
            error += ": " + missing;
        else
            error += ": there is no dictionary " + dictionary + " in " + platform::shown_folder(folder);
        return false;
    }
    const platform::Handle h = fs.open_no_follow(path_, platform::Access::read, platform::Share::deny_read_write);
    if (!h) {
        error = "cannot hold " + path_ + ": it is open in another program (another process: a node of the door, "
                "KVREPORT, KVUTIMSG or another tool); stop it first; nothing changed";
        return false;
    }
    const long long size = fs.size(h);
    bytes_.assign(size > 0 ? static_cast<std::size_t>(size) : 0, 0);
    std::size_t done = 0;
    bool ok = size >= 0;
    while (ok && done < bytes_.size()) {
        const long got = fs.read_at(h, done, bytes_.data() + done, bytes_.size() - done);
        if (got <= 0) ok = false;
        else done += static_cast<std::size_t>(got);
    }
    if (!ok) {
        fs.close(h);
        error = "cannot read " + path_;
        return false;
    }
    fs_ = &fs;
    handle_ = h;
    return true;
}

void DatabaseHold::release() {
    if (handle_ && fs_) fs_->close(handle_);
    handle_ = 0;
    fs_ = nullptr;
}

std::set<std::string> database_file_names(const format::Catalog& c) {
    std::set<std::string> names;
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        names.insert(platform::upper_name(format::key_file_name(c, t)));
        names.insert(platform::upper_name(format::data_file_name(c, t)));
    }
    return names;
}

std::set<std::string> database_file_names(platform::FileSystem& fs, const std::string& folder) {
    format::Catalog c;
    std::string error;
    if (!load_dictionary(fs, platform::join_path(folder, kDefaultDictionary), c, error)) return {};
    return database_file_names(c);
}

}  // namespace change
