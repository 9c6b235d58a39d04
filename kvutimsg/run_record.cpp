// The run's record: its text, reading and writing it, and the lock on it.
#include "kvutimsg/run_record.h"

#include <charconv>
#include <string_view>

#include "platform/path_parts.h"

namespace kvutimsg {

namespace {

constexpr char kRecordHeader[] = "KVUTIMSG run";

std::string record_text(const Record& r, const std::string& taken) {
    return std::string(kRecordHeader) + "\r\n" + (r.state == Record::State::carried ? "carried " : "taken ") +
           std::to_string(r.size) + "\r\n" + taken + "\r\n";
}

}  // namespace

Record read_record(platform::FileSystem& fs, const std::string& name, bool& readable) {
    readable = true;
    Record r;
    if (fs.find(name) != platform::Found::file) return r;
    const platform::Handle h = fs.open(name, platform::Access::read, platform::Share::none);
    if (h == 0) {
        readable = false;
        return r;
    }
    char text[512];
    const long long length = fs.size(h);
    const long n = length == 0 ? 0 : fs.read_at(h, 0, text, sizeof text);
    fs.close(h);
    if (n == 0) return r;
    readable = false;
    if (n < 0) return r;
    const std::string_view all(text, static_cast<std::size_t>(n));
    const std::string_view header(kRecordHeader);
    if (all.substr(0, header.size()) != header) return r;
    std::string_view rest = all.substr(header.size());
    while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
    Record::State state;
    if (rest.substr(0, 6) == "taken ") {
        state = Record::State::taken;
        rest.remove_prefix(6);
    } else if (rest.substr(0, 8) == "carried ") {
        state = Record::State::carried;
        rest.remove_prefix(8);
    } else {
        return r;
    }
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), size);
    if (ec != std::errc{} || end == rest.data()) return r;
    readable = true;
    r.state = state;
    r.size = size;
    return r;
}

bool write_record(const Services& services, const RunFiles& files, const Record& r) {
    platform::FileSystem& fs = *services.files;
    const platform::Handle h = fs.create_truncate(files.record);
    if (h == 0) return false;
    const std::string text = record_text(r, platform::split_path(files.taken).name);
    const bool written = fs.write_at(h, 0, text.data(), text.size()) == static_cast<long>(text.size());
    const bool closed = fs.close(h);
    return written && closed && services.files->sync_file(files.record);
}

platform::LockResult take_run_lock(const Services& services, platform::FileLock& lock, const std::string& record,
                                   bool& made) {
    platform::FileSystem& fs = *services.files;
    made = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (fs.find(record) == platform::Found::nothing) {
            const platform::Handle h = fs.create_new(record);
            if (h != 0) {
                fs.close(h);
                made = true;
            }
        }
        const platform::LockResult result = fs.lock(record, lock);
        if (result != platform::LockResult::missing) return result;
    }
    return platform::LockResult::failed;
}

}  // namespace kvutimsg
