// The fault layer: a FileSystem that passes every call on to another one
// and can make chosen calls fail, in five ways, so that tests reach every
// fatal-I/O path and stop a program at any point of its work. Every call
// has a step name ("write PATH", "rename FROM TO", "sync folder PATH", ...;
// the list is with the calls below), the one naming its picks, its hook
// and its trace use:
//
// - fail_at(n): operation n fails (counted from 1 over every call: open,
//   create, read, write, size, close, remove, find, truncate, sync, folder
//   sync, rename, listing, folder making and removal, link question, and
//   KVUTIMSG's calls); with `sticky` every operation from the Nth on fails.
//   It records how much was written after a failure, for checks that
//   nothing is.
// - kill_before(pick): the process is killed at a named step: the first
//   call that changes the disk and that `pick` chooses (given as "rename
//   FROM TO", "sync PATH", "write PATH", "append PATH", "create PATH",
//   "remove PATH", "truncate PATH", "sync folder PATH", "make folder PATH"
//   or "remove folder PATH") fails, and so does every call after it,
//   changing nothing.
// - refuse_when(pick): every call `pick` chooses fails as a refusing medium
//   makes it fail (no permission, a read-only disk, a file held elsewhere),
//   and the layer goes on: the calls after it are passed on.
// - crash_after(n, cut): the machine loses power after write n: writes 1 to
//   n land (with `cut`, write n lands only up to the first 512-byte boundary
//   of the file inside it, as a disk that wrote some of its sectors, and
//   fails), and from then on every write, file creation, truncation, rename
//   and folder change fails, for good. Reads go on working, so that the
//   process can notice.
// - With Trace::on it also traces every read and write with the handle and
//   path of its file (`transfers`), so that tests can tell which key file a
//   page went to, which slots an operation wrote and in which order, how
//   many transfers it made, or that it wrote nothing; truncations, syncs,
//   renames and folder changes are traced by name in `steps`, in order, for
//   checks of what reaches the disk before what.
//
// before_each(hook) calls `hook` with the step name of every call before
// the call is made: a test acts there on the files underneath (another
// program's file appearing, a line appended at the last moment), raises a
// stop request at the Nth call, or writes down the calls in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testing/forwarding_file_system.h"

namespace platform {

class FaultFileSystem final : public ForwardingFileSystem {
public:
    enum class Op {
        none,
        open,
        create,
        read,
        write,
        size,
        close,
        remove,
        find,
        truncate,
        sync,
        sync_folder,
        rename,
        list_folder,
        make_folder,
        remove_folder,
        is_link,
    };
    // The number of kinds, none included (for tables indexed by Op).
    static constexpr std::size_t kKinds = static_cast<std::size_t>(Op::is_link) + 1;

    enum class Trace { off, on };
    // Which call kill_before stops at, given the call's step name.
    using Pick = std::function<bool(const std::string& step)>;
    using Hook = std::function<void(const std::string& step)>;

    struct Transfer {
        bool write = false;
        Handle handle = 0;
        std::string path;  // as the file was opened
        std::uint64_t offset = 0;
        std::size_t count = 0;
        std::vector<std::uint8_t> bytes;  // what a write wrote (empty for a read)
    };

    explicit FaultFileSystem(FileSystem& inner, Trace trace = Trace::off)
        : ForwardingFileSystem(inner), trace_(trace == Trace::on) {}

    // --- Failing the Nth operation.

    // Fail operation number `n` (1-based) from now on; 0 fails nothing.
    // With `sticky`, every operation from the Nth on fails.
    void fail_at(long n, bool sticky = false) {
        fail_at_ = n;
        sticky_ = sticky;
        count_ = 0;
        clear_failure();
    }
    long operations() const { return count_; }
    // The kind of the operation that failed last.
    Op failed_op() const { return failed_op_; }
    long writes_after_failure() const { return writes_after_failure_; }
    bool failed() const { return failed_; }
    // Forget that a failure happened (between steps of a sweep).
    void clear_failure() {
        failed_ = false;
        failed_op_ = Op::none;
        writes_after_failure_ = 0;
    }

    // --- A kill at a named step.

    void kill_before(Pick pick) {
        pick_ = std::move(pick);
        killed_ = false;
    }
    bool killed() const { return killed_; }

    // --- A hook before every call, and calls refused.

    // `hook` is called with the step name of every call (see the calls
    // below) before the call does anything, so that a test can act at that
    // moment (on the files underneath, on a stop request, ...) or note the
    // calls in order.
    void before_each(Hook hook) { before_each_ = std::move(hook); }
    // Every call that `pick` chooses (given its step name) fails as the
    // medium refuses it: nothing is done, nothing is counted, and the layer
    // goes on (a refused close still releases its handle).
    void refuse_when(Pick pick) { refuse_ = std::move(pick); }

    // --- A power loss after the Nth write.

    // Crash after write `n` (0: never); with `cut`, write n itself is cut
    // short at a sector boundary and fails. Writes are counted anew.
    void crash_after(long n, bool cut = false) {
        crash_at_ = n;
        cut_ = cut;
        write_calls_ = 0;
        crashed_ = false;
    }
    // The writes counted since crash_after (all writes, when never armed).
    long write_calls() const { return write_calls_; }
    bool crashed() const { return crashed_; }
    // Whether the cut write (with `cut`) held a boundary, so that part of
    // it landed; a write that held none landed not at all.
    bool cut_landed_part() const { return cut_landed_part_; }

    // --- The trace (with Trace::on).

    std::vector<Transfer> transfers;  // reads and writes, in order
    std::vector<std::string> steps;   // "sync PATH", "rename FROM TO", ...

    void clear() {
        transfers.clear();
        steps.clear();
    }
    std::vector<Transfer> writes() const { return traced(true); }
    std::vector<Transfer> reads() const { return traced(false); }

    // --- The calls. Each call has a step name: "open read PATH", "open
    // write PATH" or "open read-write PATH" (open_no_follow too), "create
    // PATH", "read PATH", "write PATH", "append PATH", "size PATH", "close
    // PATH", "remove PATH", "find PATH", "truncate PATH", "sync PATH", "sync
    // folder PATH", "rename FROM TO", "list folder PATH", "make folder
    // PATH", "remove folder PATH", "is link PATH", "file kind PATH", "open
    // elsewhere PATH", "same file A B" or "lock PATH", PATH as the file was
    // opened for the calls on a handle.

    Handle open(const std::string& p, Access a, Share s) override {
        if (!enter(opening(a, p)) || killed_ || !step(Op::open)) return 0;
        return named(inner().open(p, a, s), p);
    }
    Handle open_no_follow(const std::string& p, Access a, Share s) override {
        if (!enter(opening(a, p)) || killed_ || !step(Op::open)) return 0;
        return named(inner().open_no_follow(p, a, s), p);
    }
    Handle create_new(const std::string& p) override {
        const std::string what = "create " + p;
        if (!enter(what) || crashed_ || kill(what) || !step(Op::create)) return 0;
        return named(inner().create_new(p), p);
    }
    Handle create_truncate(const std::string& p) override {
        const std::string what = "create " + p;
        if (!enter(what) || crashed_ || kill(what) || !step(Op::create)) return 0;
        return named(inner().create_truncate(p), p);
    }
    long read_at(Handle h, std::uint64_t off, void* d, std::size_t n) override {
        if (!enter("read " + names_[h]) || killed_ || !step(Op::read)) return -1;
        if (trace_) transfers.push_back({false, h, names_[h], off, n, {}});
        return inner().read_at(h, off, d, n);
    }
    long write_at(Handle h, std::uint64_t off, const void* d, std::size_t n) override {
        const std::string what = "write " + names_[h];
        if (!enter(what) || crashed_) return -1;
        if (failed_) ++writes_after_failure_;
        if (kill(what) || !step(Op::write)) return -1;
        if (trace_) {
            const auto* from = static_cast<const std::uint8_t*>(d);
            transfers.push_back({true, h, names_[h], off, n, std::vector<std::uint8_t>(from, from + n)});
        }
        ++write_calls_;
        if (crash_at_ == 0 || write_calls_ < crash_at_) return inner().write_at(h, off, d, n);
        crashed_ = true;
        if (!cut_) return inner().write_at(h, off, d, n);
        const std::uint64_t boundary = (off / 512 + 1) * 512;
        cut_landed_part_ = boundary < off + n;
        if (cut_landed_part_) inner().write_at(h, off, d, static_cast<std::size_t>(boundary - off));
        return -1;
    }
    long long size(Handle h) override {
        return !enter("size " + names_[h]) || killed_ || !step(Op::size) ? -1 : inner().size(h);
    }
    bool close(Handle h) override {
        // A failed or refused close still releases the handle, as DOS does,
        // and a killed process lets go of its files too.
        const bool ok = enter("close " + names_[h]) && !killed_ && step(Op::close);
        const bool closed = inner().close(h);
        return ok && closed;
    }
    bool remove(const std::string& p) override {
        const std::string what = "remove " + p;
        return enter(what) && !kill(what) && step(Op::remove) && inner().remove(p);
    }
    Found find(const std::string& p) override {
        return !enter("find " + p) || killed_ || !step(Op::find) ? Found::nothing : inner().find(p);
    }
    bool truncate(Handle h, std::uint64_t length) override {
        const std::string what = "truncate " + names_[h];
        if (!enter(what) || crashed_) return false;
        if (failed_) ++writes_after_failure_;
        if (kill(what) || !step(Op::truncate)) return false;
        trace_step(what);
        return inner().truncate(h, length);
    }
    bool sync(Handle h) override {
        const std::string what = "sync " + names_[h];
        if (!enter(what) || kill(what) || !step(Op::sync)) return false;
        trace_step(what);
        return inner().sync(h);
    }
    bool sync_folder(const std::string& p) override {
        const std::string what = "sync folder " + p;
        if (!enter(what) || kill(what) || !step(Op::sync_folder)) return false;
        trace_step(what);
        return inner().sync_folder(p);
    }
    bool rename_replacing(const std::string& from, const std::string& to) override {
        const std::string what = "rename " + from + " " + to;
        if (!enter(what) || crashed_) return false;
        if (failed_) ++writes_after_failure_;
        if (kill(what) || !step(Op::rename)) return false;
        trace_step(what);
        return inner().rename_replacing(from, to);
    }
    bool list_folder(const std::string& p, std::vector<std::string>& names) override {
        names.clear();
        return enter("list folder " + p) && !killed_ && step(Op::list_folder) && inner().list_folder(p, names);
    }
    bool make_folder(const std::string& p) override {
        const std::string what = "make folder " + p;
        if (!enter(what) || crashed_) return false;
        if (failed_) ++writes_after_failure_;
        if (kill(what) || !step(Op::make_folder)) return false;
        trace_step(what);
        return inner().make_folder(p);
    }
    bool remove_folder(const std::string& p) override {
        const std::string what = "remove folder " + p;
        if (!enter(what) || crashed_) return false;
        if (failed_) ++writes_after_failure_;
        if (kill(what) || !step(Op::remove_folder)) return false;
        trace_step(what);
        return inner().remove_folder(p);
    }
    bool is_link(const std::string& p) override {
        return enter("is link " + p) && !killed_ && step(Op::is_link) && inner().is_link(p);
    }
    // KVUTIMSG's calls, counted with the kind they are closest to.
    bool append(const std::string& p, std::string_view bytes) override {
        const std::string what = "append " + p;
        if (!enter(what) || crashed_) return false;
        if (failed_) ++writes_after_failure_;
        if (kill(what) || !step(Op::write)) return false;
        ++write_calls_;
        return inner().append(p, bytes);
    }
    FileKind file_kind(const std::string& p) override {
        return !enter("file kind " + p) || killed_ || !step(Op::find) ? FileKind::missing : inner().file_kind(p);
    }
    OpenElsewhere open_elsewhere(const std::string& p) override {
        return !enter("open elsewhere " + p) || killed_ || !step(Op::find) ? OpenElsewhere::unknown
                                                                            : inner().open_elsewhere(p);
    }
    bool same_file(const std::string& a, const std::string& b) override {
        return enter("same file " + a + " " + b) && !killed_ && step(Op::find) && inner().same_file(a, b);
    }
    LockResult lock(const std::string& p, FileLock& lock) override {
        return !enter("lock " + p) || killed_ || !step(Op::open) ? LockResult::failed : inner().lock(p, lock);
    }
    // read_plainly is a hint, not an operation: never failed, never counted
    // (passed on).

private:
    // Runs the hook; false when the call is refused.
    bool enter(const std::string& what) {
        if (before_each_) before_each_(what);
        return !(refuse_ && refuse_(what));
    }
    static std::string opening(Access a, const std::string& p) {
        const char* how = a == Access::read ? "read " : a == Access::write ? "write " : "read-write ";
        return "open " + std::string(how) + p;
    }
    // Counts an operation; false when it is to fail.
    bool step(Op op) {
        ++count_;
        const bool fail = fail_at_ > 0 && (count_ == fail_at_ || (sticky_ && count_ > fail_at_));
        if (fail) {
            failed_ = true;
            failed_op_ = op;
        }
        return !fail;
    }
    // True when the process is killed (now, at this step, or before).
    bool kill(const std::string& what) {
        if (!killed_ && pick_ && pick_(what)) killed_ = true;
        return killed_;
    }
    void trace_step(const std::string& what) {
        if (trace_) steps.push_back(what);
    }
    Handle named(Handle h, const std::string& p) {
        if (h) names_[h] = p;
        return h;
    }
    std::vector<Transfer> traced(bool write) const {
        std::vector<Transfer> out;
        for (const auto& t : transfers)
            if (t.write == write) out.push_back(t);
        return out;
    }

    bool trace_ = false;
    std::map<Handle, std::string> names_;

    long fail_at_ = 0;
    bool sticky_ = false;
    long count_ = 0;
    bool failed_ = false;
    long writes_after_failure_ = 0;
    Op failed_op_ = Op::none;

    Pick pick_;
    bool killed_ = false;

    Hook before_each_;
    Pick refuse_;

    long crash_at_ = 0;
    bool cut_ = false;
    long write_calls_ = 0;
    bool crashed_ = false;
    bool cut_landed_part_ = false;
};

}  // namespace platform
