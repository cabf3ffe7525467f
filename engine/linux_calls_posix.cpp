// The kernel's calls in the Linux build: the C library's own. Every number
// and layout that linux_calls.h writes out is checked here against the
// system's headers, so the Windows executable, which has none of them, makes
// the very calls this build makes.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "linux_calls.h"

namespace tarvex::kernel {

// ---- what linux_calls.h writes out, against the headers ---------------------------

static_assert(at::FDCWD == AT_FDCWD && at::SYMLINK_NOFOLLOW == AT_SYMLINK_NOFOLLOW && at::REMOVEDIR == AT_REMOVEDIR);
// Compared at compile time only: a wrong constant stops the build and costs nothing at run time.
static_assert(at::NO_AUTOMOUNT == AT_NO_AUTOMOUNT && at::EMPTY_PATH == AT_EMPTY_PATH);
static_assert(o::RDONLY == O_RDONLY && o::WRONLY == O_WRONLY && o::RDWR == O_RDWR && o::CREAT == O_CREAT);
static_assert(o::EXCL == O_EXCL && o::NOCTTY == O_NOCTTY && o::NONBLOCK == O_NONBLOCK && o::PATH == O_PATH);
static_assert(o::DIRECTORY == O_DIRECTORY && o::NOFOLLOW == O_NOFOLLOW && o::CLOEXEC == O_CLOEXEC);
static_assert(s::IFMT == S_IFMT && s::IFDIR == S_IFDIR && s::IFREG == S_IFREG && s::IFLNK == S_IFLNK);
static_assert(s::IRWXU == S_IRWXU && s::IRUSR == S_IRUSR && s::IWUSR == S_IWUSR && s::IXUSR == S_IXUSR);
static_assert(dt::UNKNOWN == DT_UNKNOWN && dt::DIR == DT_DIR && dt::REG == DT_REG && dt::LNK == DT_LNK);
static_assert(statx_mask::TYPE == STATX_TYPE && statx_mask::MODE == STATX_MODE && statx_mask::UID == STATX_UID);
static_assert(statx_mask::INO == STATX_INO && statx_mask::MNT_ID == STATX_MNT_ID);
// OFD_SETLK asks for a lock that belongs to the open file description rather than to the process,
// so closing another descriptor of the same file does not drop it.
static_assert(OFD_SETLK == F_OFD_SETLK && WRITE_LOCK == F_WRLCK && FROM_START == SEEK_SET);
static_assert(LOCK_EXCLUSIVE == LOCK_EX && LOCK_NO_WAIT == LOCK_NB);
static_assert(LIMIT_OPEN_FILES == RLIMIT_NOFILE && NO_LIMIT == RLIM_INFINITY);
static_assert(SIGNAL_KILL == SIGKILL && SIGNAL_TERM == SIGTERM && POLL_READABLE == POLLIN);

static_assert(err::PERM == EPERM && err::NOENT == ENOENT && err::SRCH == ESRCH && err::INTR == EINTR);
// EAGAIN and EWOULDBLOCK are one number on Linux, and checking AGAIN against both lets callers
// test a single name for a lock or read that would have to wait.
static_assert(err::IO == EIO && err::BADF == EBADF && err::AGAIN == EAGAIN && err::AGAIN == EWOULDBLOCK);
static_assert(err::NOMEM == ENOMEM && err::ACCES == EACCES && err::BUSY == EBUSY && err::EXIST == EEXIST);
static_assert(err::XDEV == EXDEV && err::NOTDIR == ENOTDIR && err::ISDIR == EISDIR && err::INVAL == EINVAL);
static_assert(err::NFILE == ENFILE && err::MFILE == EMFILE && err::NOSPC == ENOSPC && err::ROFS == EROFS);
static_assert(err::MLINK == EMLINK && err::NAMETOOLONG == ENAMETOOLONG && err::NOLCK == ENOLCK);
static_assert(err::NOSYS == ENOSYS && err::NOTEMPTY == ENOTEMPTY && err::LOOP == ELOOP);
static_assert(err::OVERFLOW == EOVERFLOW && err::OPNOTSUPP == EOPNOTSUPP && err::NOTCONN == ENOTCONN);
static_assert(err::TIMEDOUT == ETIMEDOUT && err::HOSTDOWN == EHOSTDOWN && err::STALE == ESTALE);
static_assert(err::UCLEAN == EUCLEAN && err::DQUOT == EDQUOT);

using SysStat = struct ::stat;
using SysStatx = struct ::statx;
using SysDirent64 = struct ::dirent64;
using SysFlock = struct ::flock;
using SysRlimit = struct ::rlimit;
using SysPollFd = struct ::pollfd;

// Offset and size are compared together: the offset alone would pass a field of the wrong width at
// the right place, the size alone one that had moved. The macro takes one field name for both
// structs, so a member named differently needs its own assertion.
#define TARVEX_SAME_FIELD(ours, theirs, field) \
    static_assert(offsetof(ours, field) == offsetof(theirs, field) && sizeof(ours::field) == sizeof(theirs::field))

// The kernel fills the whole struct, padding and reserved tail included, so a shorter Stat would
// have the memory behind it overwritten even if each named field were in place.
static_assert(sizeof(Stat) == sizeof(SysStat));
TARVEX_SAME_FIELD(Stat, SysStat, st_dev);
TARVEX_SAME_FIELD(Stat, SysStat, st_ino);
TARVEX_SAME_FIELD(Stat, SysStat, st_nlink);
TARVEX_SAME_FIELD(Stat, SysStat, st_mode);
TARVEX_SAME_FIELD(Stat, SysStat, st_uid);
TARVEX_SAME_FIELD(Stat, SysStat, st_gid);
TARVEX_SAME_FIELD(Stat, SysStat, st_rdev);
TARVEX_SAME_FIELD(Stat, SysStat, st_size);
TARVEX_SAME_FIELD(Stat, SysStat, st_blksize);
TARVEX_SAME_FIELD(Stat, SysStat, st_blocks);
// The system's header has separate members for the times, the first being st_atim, so only the
// start is compared here; the total size above bounds the rest.
static_assert(offsetof(Stat, st_times) == offsetof(SysStat, st_atim));

static_assert(sizeof(Statx) == sizeof(SysStatx));
TARVEX_SAME_FIELD(Statx, SysStatx, stx_mask);
TARVEX_SAME_FIELD(Statx, SysStatx, stx_nlink);
TARVEX_SAME_FIELD(Statx, SysStatx, stx_uid);
TARVEX_SAME_FIELD(Statx, SysStatx, stx_mode);
TARVEX_SAME_FIELD(Statx, SysStatx, stx_ino);
TARVEX_SAME_FIELD(Statx, SysStatx, stx_size);
TARVEX_SAME_FIELD(Statx, SysStatx, stx_atime);
TARVEX_SAME_FIELD(Statx, SysStatx, stx_mtime);
TARVEX_SAME_FIELD(Statx, SysStatx, stx_dev_major);
TARVEX_SAME_FIELD(Statx, SysStatx, stx_dev_minor);
TARVEX_SAME_FIELD(Statx, SysStatx, stx_mnt_id);

// No total size is compared for this struct: getdents64 packs records of varying length into the
// buffer, and d_reclen, not sizeof, leads from one to the next.
TARVEX_SAME_FIELD(Dirent64, SysDirent64, d_ino);
TARVEX_SAME_FIELD(Dirent64, SysDirent64, d_off);
TARVEX_SAME_FIELD(Dirent64, SysDirent64, d_reclen);
TARVEX_SAME_FIELD(Dirent64, SysDirent64, d_type);
// Only where the name begins matters, since it runs to its terminating zero inside the record,
// whatever array length either struct declares.
static_assert(offsetof(Dirent64, d_name) == offsetof(SysDirent64, d_name));

static_assert(sizeof(Flock) == sizeof(SysFlock));
TARVEX_SAME_FIELD(Flock, SysFlock, l_type);
TARVEX_SAME_FIELD(Flock, SysFlock, l_whence);
TARVEX_SAME_FIELD(Flock, SysFlock, l_start);
TARVEX_SAME_FIELD(Flock, SysFlock, l_len);
TARVEX_SAME_FIELD(Flock, SysFlock, l_pid);

static_assert(sizeof(Rlimit) == sizeof(SysRlimit));
TARVEX_SAME_FIELD(Rlimit, SysRlimit, rlim_cur);
TARVEX_SAME_FIELD(Rlimit, SysRlimit, rlim_max);

// poll takes an array, so the size is also the stride: the third entry is looked for at twice
// sizeof(PollFd), and a wrong size would misplace each entry after the first.
static_assert(sizeof(PollFd) == sizeof(SysPollFd));
TARVEX_SAME_FIELD(PollFd, SysPollFd, fd);
TARVEX_SAME_FIELD(PollFd, SysPollFd, events);
TARVEX_SAME_FIELD(PollFd, SysPollFd, revents);

#undef TARVEX_SAME_FIELD

// System call numbers differ between architectures. The Windows executable issues x86-64's, so
// headers of an architecture that numbers these calls otherwise stop the build here.
static_assert(nr::read == SYS_read && nr::close == SYS_close && nr::fstat == SYS_fstat && nr::poll == SYS_poll);
static_assert(nr::getpid == SYS_getpid && nr::kill == SYS_kill && nr::fcntl == SYS_fcntl && nr::flock == SYS_flock);
static_assert(nr::fchmod == SYS_fchmod && nr::getuid == SYS_getuid && nr::geteuid == SYS_geteuid);
static_assert(nr::getdents64 == SYS_getdents64 && nr::openat == SYS_openat && nr::mkdirat == SYS_mkdirat);
static_assert(nr::newfstatat == SYS_newfstatat && nr::unlinkat == SYS_unlinkat && nr::fchmodat == SYS_fchmodat);
static_assert(nr::prlimit64 == SYS_prlimit64 && nr::statx == SYS_statx);
#ifdef SYS_pidfd_open
// Older headers lack these two. pidfd_send_signal came to the kernel before pidfd_open, so testing
// for the later one covers both.
static_assert(nr::pidfd_send_signal == SYS_pidfd_send_signal && nr::pidfd_open == SYS_pidfd_open);
#endif
#ifdef SYS_fchmodat2
// With headers older than Linux 6.6 this number goes unchecked and the build still succeeds.
static_assert(nr::fchmodat2 == SYS_fchmodat2);
#endif

// ---- the calls -------------------------------------------------------------------

bool answers_directly() { return true; }

// Follows the kernel's own convention, not that of the wrappers below: a failure comes back as the
// negated error number. When ENOENT is the reason, syscall gives -1 with errno 2, and the caller
// gets -2.
long long raw_call(long long number, long long a1, long long a2, long long a3, long long a4, long long a5,
                   long long a6) {
    const long result = ::syscall(number, a1, a2, a3, a4, a5, a6);
    return result == -1 ? -errno : result;
}

// Meaningful only straight after a call that reported failure on the same thread: a successful
// call does not reset errno, and a later one may overwrite it.
int error() { return errno; }

// The mode counts only when the flags create a file, and the process's umask is taken off it.
int openat(int dir_fd, const char* path, int flags, mode_t mode) { return ::openat(dir_fd, path, flags, mode); }
int close(int fd) { return ::close(fd); }
// May return fewer bytes than asked for; 0 means the end of the file, not an error.
long read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
// Returns the number of bytes filled with whole records, 0 once the folder is exhausted. A buffer
// too small for the next record fails with EINVAL.
long getdents64(int fd, void* buffer, std::size_t size) { return ::getdents64(fd, buffer, size); }
// The cast relies on the Stat checks above; a field added to Stat needs its own line there.
int fstatat(int dir_fd, const char* path, Stat* out, int flags) {
    return ::fstatat(dir_fd, path, reinterpret_cast<struct ::stat*>(out), flags);
}
int fstat(int fd, Stat* out) { return ::fstat(fd, reinterpret_cast<struct ::stat*>(out)); }
// The mask is a request: stx_mask in the result tells which fields the file system really
// supplied, so test it before relying on one such as stx_mnt_id.
int statx(int dir_fd, const char* path, int flags, unsigned mask, Statx* out) {
    return ::statx(dir_fd, path, flags, mask, reinterpret_cast<struct ::statx*>(out));
}
int unlinkat(int dir_fd, const char* path, int flags) { return ::unlinkat(dir_fd, path, flags); }
int mkdirat(int dir_fd, const char* path, mode_t mode) { return ::mkdirat(dir_fd, path, mode); }
int fchmodat(int dir_fd, const char* path, mode_t mode, int flags) { return ::fchmodat(dir_fd, path, mode, flags); }
int fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
// For the OFD commands l_pid must be 0 on entry, or the kernel refuses the call with EINVAL.
int fcntl_lock(int fd, int command, Flock* lock) {
    return ::fcntl(fd, command, reinterpret_cast<struct ::flock*>(lock));
}
int flock(int fd, int operation) { return ::flock(fd, operation); }
uid_t getuid() { return ::getuid(); }
uid_t geteuid() { return ::geteuid(); }
pid_t getpid() { return ::getpid(); }
// In C++ glibc declares the first parameter as an enumeration, to which an int does not convert by
// itself, hence the explicit conversion.
int getrlimit(int resource, Rlimit* out) {
    return ::getrlimit(__rlimit_resource(resource), reinterpret_cast<struct ::rlimit*>(out));
}
int kill(pid_t pid, int signal) { return ::kill(pid, signal); }

// Goes through syscall, so it needs only the number from the headers, not a C library that wraps
// the call. The caller owns the descriptor returned and must close it.
int pidfd_open(pid_t pid, unsigned flags) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, flags));
#else
    (void)pid, (void)flags;
    // The same answer a kernel without the call gives, so a caller's fallback for NOSYS covers
    // both cases.
    errno = ENOSYS;
    return -1;
#endif
}

int pidfd_send_signal(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
    // With no siginfo given, the kernel fills it in as kill does. The descriptor stays tied to one
    // process, so a reused process id cannot redirect the signal.
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
    (void)pidfd, (void)signal;
    errno = ENOSYS;
    return -1;
#endif
}

// A negative timeout waits without limit and 0 returns at once; a result of 0 means that the time
// ran out.
int poll(PollFd* fds, unsigned count, int timeout_ms) {
    return ::poll(reinterpret_cast<struct ::pollfd*>(fds), count, timeout_ms);
}

// Error codes are equal only when their category is the same object too, so build and compare
// codes for these calls through this function: the Windows build returns a category of its own.
const std::error_category& error_category() { return std::system_category(); }

}  // namespace tarvex::kernel
