// Putting back what a run took, and finishing an earlier run's.
#include "kvutimsg/put_back.h"

#include <string>

namespace kvutimsg {

namespace {

// Reads the bytes of `name` from `from` to its end.
bool read_from(platform::FileSystem& fs, const std::string& name, std::uint64_t from, std::string& bytes) {
    bytes.clear();
    const platform::Handle h = fs.open(name, platform::Access::read, platform::Share::none);
    if (h == 0) return false;
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const long n = fs.read_at(h, from + bytes.size(), buffer, sizeof buffer);
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    fs.close(h);
    return ok;
}

}  // namespace

bool wait_until(const app::RunClock& clock, int hundredths, const std::function<bool()>& done) {
    const std::int32_t until = app::run_time(clock) + hundredths;
    for (;;) {
        if (done()) return true;
        if (app::run_time(clock) >= until) return false;
        for (int i = 0; i < 5; ++i) clock.clock->sleep_step();
    }
}

PutBack put_back(const Services& services, const app::RunClock& clock, const RunFiles& files, Record r) {
    platform::FileSystem& fs = *services.files;
    if (r.state == Record::State::taken) {
        bool unknown = false;
        const bool closed = wait_until(clock, kCloseWait, [&] {
            const platform::OpenElsewhere open = services.files->open_elsewhere(files.taken);
            unknown = open == platform::OpenElsewhere::unknown;
            return open != platform::OpenElsewhere::yes;
        });
        if (!closed) {
            services.diagnose("kvutimsg: " + files.taken + " is still open in another process; the lines added to it "
                              "go back to " + files.message + " on the next run");
            return PutBack::left_open;
        }
        // Where the system cannot tell, writers that opened the file before
        // the rename are given a fixed time to finish.
        if (unknown) app::wait_milliseconds(clock, kSettleWait * 10);
        // Only the file that was read has bytes that were imported.
        std::uint64_t from = 0;
        const Sameness read_before = is_file_read(fs, files.taken, r);
        if (read_before == Sameness::other)
            services.diagnose("kvutimsg: " + files.taken + " is not the file that was read; all of it goes back to " +
                              files.message);
        std::string late;
        if (read_before == Sameness::unknown ||
            (read_before == Sameness::same && !late_bytes_start(fs, files.taken, r, from)) ||
            !read_from(fs, files.taken, from, late)) {
            services.diagnose("kvutimsg: cannot read " + files.taken + "; it is kept for the next run");
            return PutBack::failed;
        }
        if (!late.empty() && !services.files->append(files.message, late)) {
            services.diagnose("kvutimsg: cannot append the lines added late to " + files.message + "; they stay in " +
                              files.taken + " for the next run");
            return PutBack::failed;
        }
        // The lines carried back are on the disk in the message file before
        // their other copy, the renamed file, may go.
        if (!late.empty() && !services.files->sync_file(files.message)) {
            services.diagnose("kvutimsg: cannot bring the lines added late to " + files.message +
                              " to the disk; they stay in " + files.taken + " for the next run");
            return PutBack::failed;
        }
        r.state = Record::State::carried;
        if (!write_record(services, files, r)) {
            services.diagnose("kvutimsg: cannot write " + files.record);
            return PutBack::failed;
        }
    }
    if (fs.find(files.taken) != platform::Found::nothing && !fs.remove(files.taken)) {
        services.diagnose("kvutimsg: cannot remove " + files.taken + "; it is removed on the next run");
        return PutBack::failed;
    }
    fs.remove(files.record);
    return PutBack::done;
}

Taking take_imported(const Services& services, const app::RunClock& clock, const RunFiles& files,
                     const Record& imported) {
    Record r = imported;
    r.state = Record::State::taken;
    // One that cannot be told apart is taken for the file read, as the
    // door only ever appends to it.
    if (is_file_read(*services.files, files.message, r) == Sameness::other) {
        services.diagnose("kvutimsg: " + files.message + " is no longer the file that was read (moved away while "
                          "the importer ran?); the file now under that name is left as it is");
        return Taking::moved;
    }
    if (!write_record(services, files, r)) {
        // What may have reached the record must not take the bytes away
        // on the next run, now that the sysop is told to.
        const platform::Handle h = services.files->create_truncate(files.record);
        if (h != 0) services.files->close(h);
        return Taking::not_recorded;
    }
    const bool renamed =
        wait_until(clock, kRenameWait, [&] { return services.files->rename_replacing(files.message, files.taken); });
    if (!renamed) {
        services.diagnose("kvutimsg: " + files.message + " cannot be renamed (open in another process?); the next "
                          "run takes the imported messages out of it first");
        return Taking::left;
    }
    return put_back(services, clock, files, r) == PutBack::done ? Taking::done : Taking::left;
}

bool finish_earlier_run(const Services& services, const app::RunClock& clock, const RunFiles& files,
                        bool fresh_record) {
    platform::FileSystem& fs = *services.files;
    bool readable = true;
    // A record this run has just made records nothing.
    Record r = fresh_record ? Record{} : read_record(fs, files.record, readable);
    if (!readable) {
        services.diagnose("kvutimsg: cannot read the run record " + files.record);
        return false;
    }
    if (r.state == Record::State::none) {
        // A renamed file without a record is one whose record was lost
        // after its late lines had been put back: nothing in it is pending.
        if (fs.find(files.taken) == platform::Found::file) fs.remove(files.taken);
        return true;
    }
    if (r.state == Record::State::taken && fs.find(files.taken) == platform::Found::nothing) {
        // The run ended after the import was recorded and before the
        // rename: its imported bytes are still at the start of the file,
        // if it is still the file read. Another one (the door's new file,
        // the one read having been moved away) holds nothing imported.
        if (fs.find(files.message) == platform::Found::file) {
            switch (is_file_read(fs, files.message, r)) {
                case Sameness::same: break;
                case Sameness::other:
                    services.diagnose("kvutimsg: " + files.message + " is not the file an earlier run imported; it "
                                      "is left as it is");
                    fs.remove(files.record);
                    return true;
                case Sameness::unknown:
                    services.diagnose("kvutimsg: cannot read " + files.message);
                    return false;
            }
        }
        if (fs.find(files.message) == platform::Found::file &&
            !wait_until(clock, kRenameWait, [&] { return services.files->rename_replacing(files.message, files.taken); })) {
            services.diagnose("kvutimsg: cannot rename " + files.message + " to " + files.taken);
            return false;
        }
        if (fs.find(files.taken) == platform::Found::nothing) {
            fs.remove(files.record);
            return true;
        }
    }
    const bool done = put_back(services, clock, files, r) == PutBack::done;
    if (done) services.diagnose("kvutimsg: finished an earlier run on " + files.message);
    return done;
}

}  // namespace kvutimsg
