// Asking for a write lease on the host. The lease is taken on a descriptor
// of our own and given back at once: its grant is the answer. While it is
// held, an open by another process would ask us to break it with SIGIO, so
// that signal is ignored for the moment the lease lasts. Where leases do
// not exist (not Linux) the answer is always `unknown`.
#include "platform/file_lease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/dos_path.h"

namespace platform {

OpenElsewhere open_elsewhere(const std::string& dos_path) {
#if defined(F_SETLEASE)
    const std::string path = resolve_host_path(dos_path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return OpenElsewhere::unknown;
    // A descriptor open for reading only counts as a reader of its own,
    // which a write lease allows on Linux.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EWOULDBLOCK ? OpenElsewhere::yes : OpenElsewhere::unknown;
    struct sigaction quiet {}, saved {};
    quiet.sa_handler = SIG_IGN;
    sigemptyset(&quiet.sa_mask);
    ::sigaction(SIGIO, &quiet, &saved);
    OpenElsewhere answer;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        answer = OpenElsewhere::no;
    } else {
        answer = errno == EAGAIN ? OpenElsewhere::yes : OpenElsewhere::unknown;
    }
    ::close(fd);
    ::sigaction(SIGIO, &saved, nullptr);
    return answer;
#else
    (void)dos_path;
    return OpenElsewhere::unknown;
#endif
}

}  // namespace platform

// ---- Who else has a file open, the lease-break time, the leases a tool
// holds and the hold on a database folder.
//
// Who has a file open is read from /proc/<pid>/fd: each entry is stat()ed,
// which follows it to the file without opening it (an open would break a
// lease). A lease's break is told by SIGIO with the lease's descriptor in
// the signal's information (F_SETSIG); the handler only notes the
// descriptor. The folder hold is an flock() on the folder; who holds it is
// read from /proc/locks.
#include <dirent.h>
#include <sys/file.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

std::string process_name(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name) || name.empty()) name = "another program";
    return name + " (process " + std::to_string(pid) + ")";
}

// The descriptor whose lease another process asked to break, -1 for none.
volatile std::sig_atomic_t broken_descriptor = -1;

void note_lease_break(int, siginfo_t* info, void*) {
    if (broken_descriptor < 0) broken_descriptor = info ? info->si_fd : 0;
}

void catch_lease_breaks() {
    struct sigaction note {};
    note.sa_sigaction = note_lease_break;
    note.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&note.sa_mask);
    ::sigaction(SIGIO, &note, nullptr);
}

}  // namespace

std::string opener_of_any(const std::vector<std::string>& dos_paths, std::size_t& which) {
    // One pass over every process's descriptors, whatever the number of
    // files asked about.
    std::vector<std::pair<dev_t, ino_t>> files;
    std::vector<std::size_t> index;
    for (std::size_t k = 0; k < dos_paths.size(); ++k) {
        struct stat file {};
        if (::stat(resolve_host_path(dos_paths[k]).c_str(), &file) != 0) continue;
        files.emplace_back(file.st_dev, file.st_ino);
        index.push_back(k);
    }
    if (files.empty()) return {};
    DIR* proc = ::opendir("/proc");
    if (!proc) return {};
    const long self = static_cast<long>(::getpid());
    std::string found;
    while (found.empty()) {
        dirent* e = ::readdir(proc);
        if (!e) break;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string fds = std::string("/proc/") + e->d_name + "/fd";
        DIR* d = ::opendir(fds.c_str());
        if (!d) continue;
        while (dirent* f = ::readdir(d)) {
            if (f->d_name[0] == '.') continue;
            struct stat st {};
            if (::stat((fds + "/" + f->d_name).c_str(), &st) != 0) continue;
            for (std::size_t k = 0; k < files.size(); ++k) {
                if (st.st_dev != files[k].first || st.st_ino != files[k].second) continue;
                found = process_name(pid);
                which = index[k];
                break;
            }
            if (!found.empty()) break;
        }
        ::closedir(d);
    }
    ::closedir(proc);
    return found;
}

std::string opener_of(const std::string& dos_path) {
    std::size_t which = 0;
    return opener_of_any({dos_path}, which);
}

int lease_break_seconds() {
#if defined(F_SETLEASE)
    std::ifstream in("/proc/sys/fs/lease-break-time");
    int seconds = -1;
    if (!(in >> seconds)) return -1;
    return seconds;
#else
    return -1;
#endif
}

int WriteLeases::find(const std::string& dos_path) const {
    if (leases_.empty()) return -1;
    struct stat st {};
    if (::stat(resolve_host_path(dos_path).c_str(), &st) != 0) return -1;
    for (std::size_t i = 0; i < leases_.size(); ++i)
        if (leases_[i].device == st.st_dev && leases_[i].inode == st.st_ino) return static_cast<int>(i);
    return -1;
}

bool WriteLeases::holds(const std::string& dos_path) const { return find(dos_path) >= 0; }

// A lease keeps no file from being renamed over.
void WriteLeases::let_go(const std::string& dos_path) { static_cast<void>(dos_path); }

LeaseTaken WriteLeases::take(const std::string& dos_path) {
#if defined(F_SETLEASE)
    const std::string path = resolve_host_path(dos_path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return LeaseTaken::unavailable;
    if (holds(dos_path)) return LeaseTaken::taken;
    // Read and write, so that the duplicates serve the engine's opens; a
    // file we may only read is leased for reading only.
    const int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), O_RDWR | flags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd < 0) return errno == EWOULDBLOCK ? LeaseTaken::open_elsewhere : LeaseTaken::unavailable;
    if (fd <= 2) {
        const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (lifted < 0) return LeaseTaken::unavailable;
        fd = lifted;
    }
    if (!take_created(fd, dos_path)) {
        const int error = errno;
        ::close(fd);
        return error == EAGAIN ? LeaseTaken::open_elsewhere : LeaseTaken::unavailable;
    }
    return LeaseTaken::taken;
#else
    (void)dos_path;
    return LeaseTaken::unavailable;
#endif
}

bool WriteLeases::take_created(int fd, const std::string& dos_path) {
#if defined(F_SETLEASE)
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!active_) {
        catch_lease_breaks();
        broken_descriptor = -1;
    }
    if (::fcntl(fd, F_SETSIG, SIGIO) != 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return false;
    Lease lease;
    lease.device = st.st_dev;
    lease.inode = st.st_ino;
    lease.descriptor = fd;
    lease.path = dos_path;
    leases_.push_back(lease);
    active_ = true;
    return true;
#else
    (void)fd;
    (void)dos_path;
    return false;
#endif
}

int WriteLeases::duplicate(const std::string& dos_path, int*& lock) {
    const int i = find(dos_path);
    if (i < 0) return -1;
    lock = &leases_[static_cast<std::size_t>(i)].lock;
    return ::fcntl(leases_[static_cast<std::size_t>(i)].descriptor, F_DUPFD_CLOEXEC, 3);
}

void WriteLeases::give_back() {
    for (const Lease& lease : leases_) {
#if defined(F_SETLEASE)
        ::fcntl(lease.descriptor, F_SETLEASE, F_UNLCK);
#endif
        ::close(lease.descriptor);
    }
    leases_.clear();
    active_ = false;
}

std::string WriteLeases::broken() const {
    const int fd = broken_descriptor;
    if (fd < 0) return {};
    for (const Lease& lease : leases_)
        if (lease.descriptor == fd) return lease.path;
    return leases_.empty() ? std::string() : leases_.front().path;
}

LockResult FolderHold::acquire(const std::string& dos_path) {
    release();
    const std::string path = resolve_host_path(dos_path);
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? LockResult::missing : LockResult::failed;
    if (fd <= 2) {
        const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (lifted < 0) return LockResult::failed;
        fd = lifted;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? LockResult::held : LockResult::failed;
    }
    descriptor_ = fd;
    return LockResult::locked;
}

void FolderHold::release() {
    if (descriptor_ >= 0) ::close(static_cast<int>(descriptor_));
    descriptor_ = -1;
}

std::string folder_holder(const std::string& dos_path) {
    const std::string path = resolve_host_path(dos_path);
    const char* name = path.empty() ? "." : path.c_str();
    const int fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    // A shared lock is had only while nobody holds the folder.
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (free || !known) return {};
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"
        char kind[16] = {}, mode[16] = {};
        long pid = 0;
        unsigned major_id = 0, minor_id = 0;
        unsigned long long inode = 0;
        const char* body = std::strchr(line.c_str(), ':');
        if (!body) continue;
        if (std::sscanf(body + 1, " %15s %*s %15s %ld %x:%x:%llu", kind, mode, &pid, &major_id, &minor_id, &inode) !=
            6)
            continue;
        if (std::string(kind) == "FLOCK" && std::string(mode) == "WRITE" && inode == st.st_ino &&
            major_id == major(st.st_dev) && minor_id == minor(st.st_dev))
            return process_name(pid);
    }
    return "another program";
}

}  // namespace platform
