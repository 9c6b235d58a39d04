// The files of a database folder: the data files it lacks, case twins, and
// the dictionary file read into a catalog.
#include "change/database_files.h"

#include <cstdio>
#include <map>
#include <set>

#include "format/key_file.h"
#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "platform/whole_files.h"

namespace change {

// Works from the key file alone: a data file is reported only when its key file can be opened, has
// a full header, decodes and shows entries. A key file that fails one of the first three is passed
// over in silence, so an empty result does not prove the key files sound.
std::vector<std::string> missing_data_files(platform::FileSystem& files, const std::string& folder,
                                            const format::Catalog& c) {
    std::vector<std::string> missing;
    for (int t = 0; t < static_cast<int>(c.record_types.size()); ++t) {
        const std::string data = format::data_file_name(c, t);
        // Whatever is found under the name, even a folder, counts as present here.
        if (files.find(platform::join_path(folder, data)) != platform::Found::nothing) continue;
        // A key's first page is 0 while the key holds no entries.
        const platform::Handle key = files.open(platform::join_path(folder, format::key_file_name(c, t)),
                                                platform::Access::read, platform::Share::none);
        if (!key) continue;
        std::uint8_t h[format::kFileHeaderSize] = {};
        const long got = files.read_at(key, 0, h, sizeof h);
        files.close(key);
        // A key file shorter than one header, an empty one included, is skipped before its partly
        // filled buffer is decoded.
        if (got != static_cast<long>(sizeof h)) continue;
        format::KeyHeader header;
        if (format::decode_key_header(h, header) && format::has_key_entries(header)) missing.push_back(data);
    }
    return missing;
}

bool load_dictionary(platform::FileSystem& files, const std::string& path, format::Catalog& out,
                     std::string& error) {
    std::vector<std::uint8_t> bytes;
    // On failure `error` is the text read_file gave; the decoder below writes its own, which names
    // `path`.
    if (!platform::read_file(files, path, bytes, error)) return false;
    return decode_dictionary_bytes(path, bytes, out, error);
}

bool decode_dictionary_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes, format::Catalog& out,
                             std::string& error) {
    // This test must stay first: dictionary_counts gets only a pointer, no length, and reads the
    // header from it.
    if (bytes.size() < static_cast<std::size_t>(format::kDictionaryHeaderSize)) {
        error = path + " is not a dictionary: it is " + std::to_string(bytes.size()) +
                " bytes long, shorter than the 128-byte header";
        return false;
    }
    // Worked out from the header before decoding, for the message: a header that declares 4096
    // bytes over a file of 3000 gives both numbers.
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
    // Names that differ only in case fall under one key: "KV010000.dat" and "kv010000.DAT" make
    // one entry with two names, while a name without a twin makes a list of one.
    for (const std::string& entry : listing) entries[platform::upper_name(entry)].push_back(entry);
    std::vector<std::string> problems;
    for (const std::string& name : names) {
        auto found = entries.find(platform::upper_name(name));
        if (found == entries.end() || found->second.size() < 2) continue;
        // The one the engine opens: the name as written when it exists, else
        // the first in folder order that matches it without regard to case.
        const auto& same = found->second;
        // If the dictionary says "KV010000.dat" and the folder lists "kv010000.dat" then
        // "KV010000.DAT", neither matches exactly and the first listed is used.
        const std::string used = std::find(same.begin(), same.end(), name) != same.end() ? name : same.front();
        std::vector<std::string> others;
        for (const auto& n : found->second)
            if (n != used) others.push_back(n);
        // Sorted so that the list of twins in the message does not vary with folder order.
        std::sort(others.begin(), others.end());
        std::string list;
        for (const auto& n : others) list += (list.empty() ? "" : ", ") + n;
        problems.push_back(used + ": the folder also holds " + list +
                           ", whose name differs only in letter case; the engine uses " + used);
    }
    return problems;
}

}  // namespace change
