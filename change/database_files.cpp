// Whole files, names in a database folder and dictionary files.
#include "change/database_files.h"

#include <cstdio>
#include <set>

#include "format/key_file.h"
#include "platform/file_system.h"
#include "platform/path_parts.h"

namespace tools {

std::string missing_folder(platform::FileSystem& files, const std::string& folder) {
    // A folder that is not there is the usual cause of a name that cannot
    // be opened: a mistyped name.
    std::string dir = folder;
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\') && dir[dir.size() - 2] != ':') dir.pop_back();
    if (dir.empty()) return {};
    switch (files.find(dir)) {
        case platform::Found::directory: return {};
        case platform::Found::file: return dir + " is a file, not a folder";
        case platform::Found::nothing: break;
    }
    return "the folder " + dir + " does not exist";
}

bool read_file(platform::FileSystem& files, const std::string& path, std::vector<std::uint8_t>& out,
               std::string& error) {
    const platform::Handle h = files.open(path, platform::Access::read, platform::Share::none);
    if (!h) {
        // A folder under the name opens but cannot be read.
        if (files.find(path) == platform::Found::directory) {
            error = "cannot read " + path;
            return false;
        }
        error = "cannot open " + path;
        const std::string missing = missing_folder(files, platform::split_path(path).folder);
        if (!missing.empty())
            error += ": " + missing;
        else if (files.find(path) == platform::Found::file)
            error += ": it is open in another program (another process holds it with a denying share mode), "
                     "or it may not be read";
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

bool read_text_file(platform::FileSystem& files, const std::string& path, std::string& out, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(files, path, bytes, error)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool write_synced(platform::FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const platform::Handle h = fs.create_truncate(path);
    if (!h) return false;
    bool ok = bytes.empty() || fs.write_at(h, 0, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
    ok = ok && fs.sync(h);
    return fs.close(h) && ok;
}

std::vector<std::string> missing_data_files(platform::FileSystem& files, const std::string& folder,
                                            const format::Catalog& c) {
    std::vector<std::string> missing;
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        const std::string data = format::data_file_name(c, t);
        if (files.find(join_path(folder, data)) != platform::Found::nothing) continue;
        // A key's first page is 0 while the key holds no entries.
        const platform::Handle key = files.open(join_path(folder, format::key_file_name(c, t)),
                                                platform::Access::read, platform::Share::none);
        if (!key) continue;
        std::uint8_t h[format::kFileHeaderSize] = {};
        const long got = files.read_at(key, 0, h, sizeof h);
        files.close(key);
        if (got != static_cast<long>(sizeof h)) continue;
        format::KeyHeader header;
        if (format::decode_key_header(h, header) && format::has_key_entries(header)) missing.push_back(data);
    }
    return missing;
}

std::string directory_prefix(const std::string& folder) {
    if (folder.empty()) return folder;
    char last = folder.back();
    return (last == '/' || last == '\\') ? folder : folder + "/";
}

std::string join_path(const std::string& folder, const std::string& name) { return directory_prefix(folder) + name; }

bool load_dictionary(platform::FileSystem& files, const std::string& path, format::Catalog& out,
                     std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(files, path, bytes, error)) return false;
    return decode_dictionary_bytes(path, bytes, out, error);
}

bool decode_dictionary_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes, format::Catalog& out,
                             std::string& error) {
    if (bytes.size() < static_cast<std::size_t>(format::kDictionaryHeaderSize)) {
        error = path + " is not a dictionary: it is " + std::to_string(bytes.size()) +
                " bytes long, shorter than the 128-byte header";
        return false;
    }
    const std::size_t need = format::dictionary_counts(bytes.data()).file_size();
    if (!format::decode_dictionary(bytes.data(), bytes.size(), out)) {
        error = path + " is not a complete dictionary: its header declares " + std::to_string(need) +
                " bytes, the file has " + std::to_string(bytes.size());
        return false;
    }
    return true;
}

std::vector<std::string> case_duplicates(platform::FileSystem& files, const std::string& folder,
                                         const std::vector<std::string>& names) {
    std::map<std::string, std::vector<std::string>> entries;  // upper-cased name -> names in the folder, in folder order
    std::vector<std::string> listing;
    files.list_folder(folder, listing);
    for (const std::string& entry : listing) entries[upper_name(entry)].push_back(entry);
    std::vector<std::string> problems;
    for (const std::string& name : names) {
        auto found = entries.find(upper_name(name));
        if (found == entries.end() || found->second.size() < 2) continue;
        // The one the engine opens: the name as written when it exists, else
        // the first in folder order that matches it without regard to case.
        const auto& same = found->second;
        const std::string used = std::find(same.begin(), same.end(), name) != same.end() ? name : same.front();
        std::vector<std::string> others;
        for (const auto& n : found->second)
            if (n != used) others.push_back(n);
        std::sort(others.begin(), others.end());
        std::string list;
        for (const auto& n : others) list += (list.empty() ? "" : ", ") + n;
        problems.push_back(used + ": the folder also holds " + list +
                           ", whose name differs only in letter case; the engine uses " + used);
    }
    return problems;
}

}  // namespace tools
