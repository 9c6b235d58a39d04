// The DOS file layer: every file the engine and the programs touch goes
// through a FileSystem. The host implementation (posix/, windows/) maps DOS
// paths onto the host, emulates DOS sharing modes between processes, and
// transfers bytes with one positioned read or write per call. Tests swap in
// the layers of testing/: one that passes calls on (forwarding), one that
// fails, traces or cuts off chosen calls (fault), one in memory and one
// that loses what was not synced in a power cut (power loss).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_kind.h"
#include "platform/file_lease.h"
#include "platform/file_lock.h"

namespace platform {

// A file handle. 0 is never a valid handle, so tables can use 0 for "closed".
using Handle = int;

// DOS access modes (the low bits of the DOS open mode).
enum class Access { read = 0, write = 1, read_write = 2 };

// DOS sharing modes (bits 0x70 of the DOS open mode), plus `none` for a
// plain open that takes part in no sharing check at all.
enum class Share : int {
    compatibility = 0x00,
    deny_read_write = 0x10,
    deny_write = 0x20,
    deny_read = 0x30,
    deny_none = 0x40,
    none = -1,
};

// Turns the sharing bits of a DOS open mode into a Share value; unknown
// values are taken as compatibility mode, as DOS does.
Share share_from_bits(int mode_bits);

// What a name lookup found.
enum class Found { nothing, file, directory };

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens an existing file. Returns a handle, or 0 when it cannot be
    // opened (missing, a directory, refused by a sharing mode, no rights).
    virtual Handle open(const std::string& dos_path, Access access, Share share) = 0;
    // Creates a new file for reading and writing. Creation is exclusive:
    // returns 0 when the name already exists (a link, dangling or not,
    // included: nothing is ever created through one) or cannot be created.
    virtual Handle create_new(const std::string& dos_path) = 0;
    // Creates a file for writing, truncating one that exists.
    virtual Handle create_truncate(const std::string& dos_path) = 0;
    // Reads or writes up to `count` bytes at `offset`; returns the number of
    // bytes transferred, or -1 on failure.
    virtual long read_at(Handle h, std::uint64_t offset, void* data, std::size_t count) = 0;
    virtual long write_at(Handle h, std::uint64_t offset, const void* data, std::size_t count) = 0;
    // Current length of the file, or -1.
    virtual long long size(Handle h) = 0;
    virtual bool close(Handle h) = 0;
    virtual bool remove(const std::string& dos_path) = 0;
    // Directory search for one name (hidden and system files included).
    virtual Found find(const std::string& dos_path) = 0;

    // What the sysop tools need beyond DOS's file services, so that their
    // backups, journals and moves run on the same layer as the engine (and
    // under the same fault-injecting and power-loss layers in tests).

    // Cuts the file to `length` bytes (or extends it with zeros).
    virtual bool truncate(Handle h, std::uint64_t length) = 0;
    // Writes the file's bytes through to the disk.
    virtual bool sync(Handle h) = 0;
    // Writes a folder's entries (names created, renamed or removed in it)
    // through to the disk. "" is the working folder.
    virtual bool sync_folder(const std::string& dos_path) = 0;
    // Renames `from` to `to` in one step, replacing a file `to` names (a
    // link there is replaced itself, not followed). False when it cannot be
    // done; nothing has changed then.
    virtual bool rename_replacing(const std::string& from, const std::string& to) = 0;
    // The names in a folder (files and folders, without "." and ".."), in
    // no particular order. "" is the working folder.
    virtual bool list_folder(const std::string& dos_path, std::vector<std::string>& names) = 0;
    // Makes a folder; false when the name exists (whatever it is) or the
    // folder cannot be made.
    virtual bool make_folder(const std::string& dos_path) = 0;
    // Removes a folder with everything in it. Links inside are removed
    // themselves, never followed; a link in the folder's own place is
    // refused (false, nothing removed).
    virtual bool remove_folder(const std::string& dos_path) = 0;
    // True when the name itself is a symbolic link (or, on Windows, a
    // reparse point), whatever it points to.
    virtual bool is_link(const std::string& dos_path) = 0;
    // Opens an existing file as open() does, but refuses (0) when the name
    // is a link.
    virtual Handle open_no_follow(const std::string& dos_path, Access access, Share share) = 0;
    // Asks that reads of the open file `h` be positioned reads of the file
    // until it is closed, never copies out of a mapping of it: for a reader
    // that reads each part of a file once through buffers of its own, whose
    // memory would otherwise grow by every page of the mapping it touched.
    // What the reads give is the same either way; a layer that maps nothing
    // has nothing to do.
    virtual void read_plainly(Handle h) { static_cast<void>(h); }
    // Tells that `count` bytes at `offset` of the open file `h` are about to
    // be read, so that a layer that serves reads from memory may start
    // bringing them close. It reads nothing, changes nothing and never
    // fails; what a later read gives is what the file holds at that read.
    virtual void prefetch(Handle h, std::uint64_t offset, std::size_t count) {
        static_cast<void>(h);
        static_cast<void>(offset);
        static_cast<void>(count);
    }

    // What KVUTIMSG needs beyond that, for the message files other
    // processes write while it works. Each has a plain meaning on any layer
    // (given below, built on the calls above); the host answers from the
    // system, where other processes are seen.

    // Appends `bytes` at the file's end as it is at that moment, creating
    // the file when missing. Here: one positioned write at its size.
    virtual bool append(const std::string& dos_path, std::string_view bytes);
    // The kind of a name, found without opening it. Here: from find(); no
    // layer in one process holds FIFOs or devices.
    virtual FileKind file_kind(const std::string& dos_path);
    // Whether another process has the file open. Here: nobody has, as a
    // layer of one process knows.
    virtual OpenElsewhere open_elsewhere(const std::string& dos_path);
    // True when both paths name existing files and they are the same file,
    // whatever names, links or letter case lead to it. Here: never known.
    virtual bool same_file(const std::string& dos_path_a, const std::string& dos_path_b);
    // A text naming the file at `dos_path` across renames (file_identity.h),
    // or "" when not known. Here: never known.
    virtual std::string file_identity(const std::string& dos_path);
    // Takes `lock` on the existing file at `dos_path` against every other
    // process that asks for it (file_lock.h). Here: a file there is ours,
    // as no other process can ask.
    virtual LockResult lock(const std::string& dos_path, FileLock& lock);

    // What a sysop tool needs to keep the door's nodes and our other
    // programs out of a database while it changes it (file_lease.h). Each
    // has a plain meaning on a layer of one process (given below): no other
    // process can open its files, so nothing need be kept out.

    // Keeps other processes out of the existing file at `dos_path` until
    // let_in(): their opens wait. Every file created meanwhile is kept out
    // too. Here: `taken`.
    virtual LeaseTaken keep_out(const std::string& dos_path);
    // Asked of each key and data file just before the commit: keeps other
    // processes out of it through the commit. Where a lease does since
    // keep_out() (Linux) nothing more is done (`taken`); where there are no
    // leases (Windows) the file is opened sharing nothing, and that handle
    // answers this process's opens of it until let_in() or until the file
    // is renamed over or removed: `open_elsewhere` when another process has
    // it open. Here: `taken`.
    virtual LeaseTaken keep_out_through_commit(const std::string& dos_path);
    // How long the system lets a holder take before it breaks a lease
    // itself (lease_break_seconds), -1 when nothing is ever broken. Here:
    // -1.
    virtual int lease_break_time();
    // Lets them in again. Here: nothing to do.
    virtual void let_in();
    // A file kept out that another process asked to open since, or "".
    // Here: "".
    virtual std::string kept_out_opener();
    // Who else has the file open ("dosbox (process 4242)"), learnt without
    // opening it, or "". Here: "".
    virtual std::string opener(const std::string& dos_path);
    // The same for the first of `dos_paths` another process has open, in
    // one look where the system allows; `which` is its place in the list.
    // Here: each asked in turn.
    virtual std::string opener_of_any(const std::vector<std::string>& dos_paths, std::size_t& which);
    // Takes `hold` on the folder `dos_path` against every other program of
    // ours. Here: `locked`, with nothing to take.
    virtual LockResult hold_folder(const std::string& dos_path, FolderHold& hold);
    // Who holds the folder `dos_path` (folder_holder), or "". Here: "".
    virtual std::string folder_holder(const std::string& dos_path);

    // Brings a file's bytes and its folder entry to the disk: sync() of the
    // file opened by name, then sync_folder() of its folder.
    bool sync_file(const std::string& dos_path);
};

// The host file system. One instance serves the whole process.
FileSystem& host_file_system();

}  // namespace platform
