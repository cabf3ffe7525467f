#pragma once
// The Linux kernel's calls that the POSIX walks, the run lock, the process
// stopper and discovery's looks at the Unix side make, with the kernel's own
// x86-64 numbers, types and constants, so that one source serves two builds:
// - the Linux build, where each call is the C library's (linux_calls_posix.cpp,
//   which also checks every constant and layout here against the system's
//   headers, so a wrong one cannot build);
// - the Windows executable under Wine on a Linux x86-64 host, where each call
//   is the x86-64 `syscall` instruction (linux_calls_win.cpp). It reaches the
//   kernel from the calling thread, never through the prefix's wine server:
//   a file system that stops answering holds that thread alone.
// Each call returns what the kernel returns, or -1 with the reason kept for
// the calling thread (error()): never in the C runtime's errno, whose
// numbers differ on Windows. Only what the engine uses is here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace tarvex::kernel {

using dev_t = std::uint64_t;
using ino_t = std::uint64_t;
using mode_t = std::uint32_t;
using uid_t = std::uint32_t;
using pid_t = std::int32_t;

// ---- constants ----------------------------------------------------------------
// Named without the C library's prefixes, which are its macros (and, for some,
// the Windows C runtime's, with other values).

// open's flags
namespace o {
inline constexpr int RDONLY = 00, WRONLY = 01, RDWR = 02, CREAT = 0100, EXCL = 0200, NOCTTY = 0400;
inline constexpr int NONBLOCK = 04000, DIRECTORY = 0200000, NOFOLLOW = 0400000, CLOEXEC = 02000000;
inline constexpr int PATH = 010000000;
}  // namespace o

// The folder a relative path starts from, and the *at calls' flags
namespace at {
inline constexpr int FDCWD = -100;
inline constexpr int SYMLINK_NOFOLLOW = 0x100, REMOVEDIR = 0x200, NO_AUTOMOUNT = 0x800, EMPTY_PATH = 0x1000;
}  // namespace at

// A mode's type and owner bits
namespace s {
inline constexpr std::uint32_t IFMT = 0170000, IFDIR = 0040000, IFREG = 0100000, IFLNK = 0120000;
inline constexpr std::uint32_t IRWXU = 0700, IRUSR = 0400, IWUSR = 0200, IXUSR = 0100;
}  // namespace s
constexpr bool is_dir(std::uint32_t mode) { return (mode & s::IFMT) == s::IFDIR; }
constexpr bool is_reg(std::uint32_t mode) { return (mode & s::IFMT) == s::IFREG; }
constexpr bool is_lnk(std::uint32_t mode) { return (mode & s::IFMT) == s::IFLNK; }

// A listed entry's type
namespace dt {
inline constexpr unsigned char UNKNOWN = 0, DIR = 4, REG = 8, LNK = 10;
}  // namespace dt

// What statx is asked for
namespace statx_mask {
inline constexpr unsigned TYPE = 0x1, MODE = 0x2, UID = 0x8, INO = 0x100, MNT_ID = 0x1000;
}  // namespace statx_mask

inline constexpr int OFD_SETLK = 37;                          // fcntl: an open file description's record lock
inline constexpr short WRITE_LOCK = 1;                        // F_WRLCK
inline constexpr short FROM_START = 0;                        // SEEK_SET
inline constexpr int LOCK_EXCLUSIVE = 2;                      // flock's LOCK_EX
inline constexpr int LOCK_NO_WAIT = 4;                        // LOCK_NB
inline constexpr int LIMIT_OPEN_FILES = 7;                    // RLIMIT_NOFILE
inline constexpr std::uint64_t NO_LIMIT = ~std::uint64_t(0);  // RLIM_INFINITY
inline constexpr int SIGNAL_KILL = 9, SIGNAL_TERM = 15;
inline constexpr short POLL_READABLE = 0x1;  // POLLIN

// The error numbers the engine tells apart, and those whose text it may show
namespace err {
inline constexpr int PERM = 1, NOENT = 2, SRCH = 3, INTR = 4, IO = 5, BADF = 9, AGAIN = 11, NOMEM = 12;
inline constexpr int ACCES = 13, BUSY = 16, EXIST = 17, XDEV = 18, NOTDIR = 20, ISDIR = 21, INVAL = 22;
inline constexpr int NFILE = 23, MFILE = 24, NOSPC = 28, ROFS = 30, MLINK = 31, NAMETOOLONG = 36;
inline constexpr int NOLCK = 37, NOSYS = 38, NOTEMPTY = 39, LOOP = 40, OVERFLOW = 75, OPNOTSUPP = 95;
inline constexpr int NOTCONN = 107, TIMEDOUT = 110, HOSTDOWN = 112, STALE = 116, UCLEAN = 117, DQUOT = 122;
}  // namespace err

// ---- types, as the kernel lays them out on x86-64 ------------------------------

struct Stat {
    dev_t st_dev;
    ino_t st_ino;
    std::uint64_t st_nlink;
    mode_t st_mode;
    uid_t st_uid;
    std::uint32_t st_gid;
    std::int32_t pad0;
    dev_t st_rdev;
    std::int64_t st_size;
    std::int64_t st_blksize;
    std::int64_t st_blocks;
    std::int64_t st_times[6];  // access, modification, change: seconds and nanoseconds each
    std::int64_t reserved[3];
};

struct StatxTime {
    std::int64_t tv_sec;
    std::uint32_t tv_nsec;
    std::int32_t reserved;
};

struct Statx {
    std::uint32_t stx_mask;
    std::uint32_t stx_blksize;
    std::uint64_t stx_attributes;
    std::uint32_t stx_nlink;
    std::uint32_t stx_uid;
    std::uint32_t stx_gid;
    std::uint16_t stx_mode;
    std::uint16_t spare0;
    std::uint64_t stx_ino;
    std::uint64_t stx_size;
    std::uint64_t stx_blocks;
    std::uint64_t stx_attributes_mask;
    StatxTime stx_atime, stx_btime, stx_ctime, stx_mtime;
    std::uint32_t stx_rdev_major;
    std::uint32_t stx_rdev_minor;
    std::uint32_t stx_dev_major;
    std::uint32_t stx_dev_minor;
    std::uint64_t stx_mnt_id;
    std::uint64_t spare[13];
};

// One record of getdents64; its name follows, ended by a NUL.
struct Dirent64 {
    ino_t d_ino;
    std::int64_t d_off;
    std::uint16_t d_reclen;
    unsigned char d_type;
    char d_name[1];
};

struct Flock {
    short l_type;
    short l_whence;
    std::int64_t l_start;
    std::int64_t l_len;
    pid_t l_pid;
};

struct Rlimit {
    std::uint64_t rlim_cur;
    std::uint64_t rlim_max;
};

struct PollFd {
    int fd;
    short events;
    short revents;
};

// A device number from its parts, as the C library's makedev makes it.
constexpr dev_t device(std::uint32_t major, std::uint32_t minor) {
    return (dev_t(major & 0xfffff000u) << 32) | (dev_t(major & 0xfffu) << 8) | (dev_t(minor & 0xffffff00u) << 12) |
           dev_t(minor & 0xffu);
}

// The calls' x86-64 numbers.
namespace nr {
inline constexpr long read = 0, close = 3, fstat = 5, poll = 7, getpid = 39, kill = 62, fcntl = 72, flock = 73;
inline constexpr long fchmod = 91, getuid = 102, geteuid = 107, getdents64 = 217, openat = 257, mkdirat = 258;
inline constexpr long newfstatat = 262, unlinkat = 263, fchmodat = 268, prlimit64 = 302, statx = 332;
inline constexpr long pidfd_send_signal = 424, pidfd_open = 434, fchmodat2 = 452;
// A number no kernel gives a call: Linux answers it with ENOSYS.
inline constexpr long unused = 4095;
}  // namespace nr

// ---- the calls ------------------------------------------------------------------

// Whether the kernel itself answers the calls below: in the executable,
// whether the instruction reaches Linux (an unused number gives ENOSYS) or a
// Wine that traps it answers instead. Only ever asked under Wine on a Linux
// x86-64 host; always true in the Linux build.
bool answers_directly();

// The call of number `number` with up to six arguments, as the kernel
// returns it (-errno on failure). For the tests' own fixtures, which need
// calls the engine never makes; the engine uses only the named calls.
long long raw_call(long long number, long long a1 = 0, long long a2 = 0, long long a3 = 0, long long a4 = 0,
                   long long a5 = 0, long long a6 = 0);

// The reason the calling thread's last call that failed gave.
int error();

int openat(int dir_fd, const char* path, int flags, mode_t mode = 0);
int close(int fd);
long read(int fd, void* buffer, std::size_t size);
long getdents64(int fd, void* buffer, std::size_t size);
int fstatat(int dir_fd, const char* path, Stat* out, int flags);
int fstat(int fd, Stat* out);
int statx(int dir_fd, const char* path, int flags, unsigned mask, Statx* out);
int unlinkat(int dir_fd, const char* path, int flags);
int mkdirat(int dir_fd, const char* path, mode_t mode);
// With AT_SYMLINK_NOFOLLOW a link is never changed, nor what it leads to.
int fchmodat(int dir_fd, const char* path, mode_t mode, int flags);
int fchmod(int fd, mode_t mode);
int fcntl_lock(int fd, int command, Flock* lock);
int flock(int fd, int operation);
uid_t getuid();
uid_t geteuid();
pid_t getpid();
int getrlimit(int resource, Rlimit* out);
int kill(pid_t pid, int signal);
int pidfd_open(pid_t pid, unsigned flags);
int pidfd_send_signal(int pidfd, int signal);
int poll(PollFd* fds, unsigned count, int timeout_ms);

// ---- errors as text ------------------------------------------------------------

// The C library's text for a Linux error number ("Permission denied"), as
// the Linux build shows it: the reasons are the same in both builds.
std::string error_message(int error);

// The category of Linux error numbers: in the Linux build the system's own,
// in the executable one that gives error_message's texts.
const std::error_category& error_category();
inline std::error_code error_code(int error) { return {error, error_category()}; }
inline std::error_code last_error() { return error_code(error()); }

}  // namespace tarvex::kernel
