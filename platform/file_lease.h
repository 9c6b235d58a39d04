// Whether another process has a file open: asked before a file is taken
// away from its writers and after it was renamed out of their way, so that
// nothing they still write is left behind. Also the write leases a sysop
// tool holds on a database's files while it changes them, so that a node
// of the door that opens one waits until the change is on disk, and who
// else has a file open. On Linux the answer comes from
// a write lease, which the system grants only while no other open file
// description of the file exists; on Windows from an open that shares
// nothing, which the system refuses while any other handle is open.
#pragma once

#include <string>
#include <vector>

#include "platform/file_lock.h"

namespace platform {

enum class OpenElsewhere {
    no,       // nobody else has the file open now
    yes,      // another process has it open
    unknown,  // the system cannot tell (another user's file, a network or
              // emulated file system without leases), or no such file
};

// Asks about the file at `dos_path`. Nothing is created; a name that is not
// a regular file gives `unknown` without being opened.
OpenElsewhere open_elsewhere(const std::string& dos_path);

// Who else has the file at `dos_path` open, as far as the system tells
// without opening it (on Linux from /proc, where it may be read):
// "dosbox (process 4242)", or "" when nobody is seen or nothing is known.
std::string opener_of(const std::string& dos_path);
// The same for the first of `dos_paths` that another process has open,
// found in one look at the system; `which` is its place in the list.
std::string opener_of_any(const std::vector<std::string>& dos_paths, std::size_t& which);

// How long the system lets a lease holder take to give its lease back
// before it breaks the lease itself, in seconds; -1 where there are no
// leases or it is not known.
int lease_break_seconds();

// What a request to keep other processes out of a file came to.
enum class LeaseTaken {
    taken,           // ours: another process's open of the file waits until it is given back
    open_elsewhere,  // another process has the file open: nothing taken
    unavailable,     // the system grants none here (not the owner and no right to,
                     // a network, FUSE or emulated file system, no leases at all)
};

// The write leases this process holds, one descriptor for each file, kept
// by the host file layer. While a lease is held, the process must open the
// file only through a duplicate of that descriptor (its own second open
// would break the lease): duplicate() gives one. A lease that another
// process asked to break is noted (broken()); the system breaks it itself
// after lease_break_seconds() when it is not given back by then.
//
// Where there are no leases (Windows) the first take() of a file only asks
// open_elsewhere(); a second take() of it, just before the commit
// (keep_out_through_commit, file_system.h), opens it sharing nothing and keeps that handle (duplicate() then answers the
// process's own opens) until let_go() of the file, just before a file is
// renamed over it or it is removed, or give_back().
class WriteLeases {
public:
    WriteLeases() = default;
    ~WriteLeases() { give_back(); }
    WriteLeases(const WriteLeases&) = delete;
    WriteLeases& operator=(const WriteLeases&) = delete;

    // A lease on the existing regular file at `dos_path` (not through a
    // link). A file already leased is `taken` again.
    LeaseTaken take(const std::string& dos_path);
    // A lease on the file this process just created as descriptor `fd`
    // (nobody else can have it open yet). False when none is granted.
    bool take_created(int fd, const std::string& dos_path);
    // A new descriptor of the leased file `dos_path` names, or -1 when it
    // names none. All of them share one open file, and so one sharing lock:
    // `lock` is the one it holds (0 none, 1 shared, 2 exclusive), to be
    // set by the caller that takes it.
    int duplicate(const std::string& dos_path, int*& lock);
    bool holds(const std::string& dos_path) const;
    // Closes what keeps the file `dos_path` from being renamed over or
    // removed (Windows: the handle that shares nothing); a lease stays.
    void let_go(const std::string& dos_path);
    // True from the first lease taken until give_back().
    bool active() const { return active_; }
    // Gives every lease back (the files stay as they are).
    void give_back();
    // The path of a leased file another process asked to open since the
    // lease was taken, or "" when none did.
    std::string broken() const;

private:
    struct Lease {
        unsigned long long device = 0, inode = 0;
        int descriptor = -1;
        std::string path;
        int lock = 0;
    };
    int find(const std::string& dos_path) const;
    std::vector<Lease> leases_;
    bool active_ = false;
};

// A hold on a database folder (an advisory lock on the folder itself) that
// every program of ours tests before it opens a file of the database: a
// folder cannot be leased, and no program of ours may break a tool's
// leases.
class FolderHold {
public:
    FolderHold() = default;
    ~FolderHold() { release(); }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;

    // Takes the hold on the folder `dos_path` ("" the current folder)
    // without waiting: `locked`, `held` (another process has it),
    // `missing` or `failed`.
    LockResult acquire(const std::string& dos_path);
    bool held() const { return descriptor_ >= 0; }
    void release();

private:
    long long descriptor_ = -1;
};

// Whether another process holds the folder `dos_path`: "" when none does;
// otherwise who does, "kvedit (process 4242)" where the system tells, or
// "another program".
std::string folder_holder(const std::string& dos_path);

}  // namespace platform
