// The kernel's calls in the Windows executable, run under Wine on a Linux
// x86-64 host: each one is the x86-64 `syscall` instruction, made from the
// calling thread, which Linux answers itself (linux_calls.h). Nothing here
// runs unless the engine has found that it may (engine_choice in wine.h), so
// on Windows no code path reaches the instruction.

#include "linux_calls.h"

namespace tarvex::kernel {
namespace {

// The instruction: the number in rax, the arguments in rdi, rsi, rdx, r10,
// r8, r9; the kernel returns in rax and changes rcx and r11.
long long invoke(long long number, long long a1 = 0, long long a2 = 0, long long a3 = 0, long long a4 = 0,
                 long long a5 = 0, long long a6 = 0) {
    long long result;
    register long long r10 asm("r10") = a4;
    register long long r8 asm("r8") = a5;
    register long long r9 asm("r9") = a6;
    asm volatile("syscall"
                 : "=a"(result)
                 : "0"(number), "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
}

// The reason of the calling thread's last failed call. A plain int needs no
// destructor, which MinGW's emulated thread-locals would run too late.
thread_local int thread_error = 0;

// A call's result as the C library gives it: -1 and the reason kept, or the value.
long long kept(long long result) {
    if (result < 0 && result > -4096) {
        thread_error = int(-result);
        return -1;
    }
    return result;
}

template <class T>
long long arg(T* pointer) {
    return reinterpret_cast<long long>(pointer);
}

}  // namespace

bool answers_directly() { return invoke(nr::unused) == -err::NOSYS; }

long long raw_call(long long number, long long a1, long long a2, long long a3, long long a4, long long a5,
                   long long a6) {
    return invoke(number, a1, a2, a3, a4, a5, a6);
}

int error() { return thread_error; }

int openat(int dir_fd, const char* path, int flags, mode_t mode) {
    return int(kept(invoke(nr::openat, dir_fd, arg(path), flags, mode)));
}
int close(int fd) { return int(kept(invoke(nr::close, fd))); }
long read(int fd, void* buffer, std::size_t size) {
    return long(kept(invoke(nr::read, fd, arg(buffer), (long long)size)));
}
long getdents64(int fd, void* buffer, std::size_t size) {
    return long(kept(invoke(nr::getdents64, fd, arg(buffer), (long long)size)));
}
int fstatat(int dir_fd, const char* path, Stat* out, int flags) {
    return int(kept(invoke(nr::newfstatat, dir_fd, arg(path), arg(out), flags)));
}
int fstat(int fd, Stat* out) { return int(kept(invoke(nr::fstat, fd, arg(out)))); }
int statx(int dir_fd, const char* path, int flags, unsigned mask, Statx* out) {
    return int(kept(invoke(nr::statx, dir_fd, arg(path), flags, mask, arg(out))));
}
int unlinkat(int dir_fd, const char* path, int flags) {
    return int(kept(invoke(nr::unlinkat, dir_fd, arg(path), flags)));
}
int mkdirat(int dir_fd, const char* path, mode_t mode) {
    return int(kept(invoke(nr::mkdirat, dir_fd, arg(path), mode)));
}

int fchmodat(int dir_fd, const char* path, mode_t mode, int flags) {
    if (flags == 0) return int(kept(invoke(nr::fchmodat, dir_fd, arg(path), mode)));
    const long long result = invoke(nr::fchmodat2, dir_fd, arg(path), mode, flags);
    if (result != -err::NOSYS || flags != at::SYMLINK_NOFOLLOW) return int(kept(result));
    // Before Linux 6.6, as the C library does it: the entry itself, opened
    // without following it, changed through its descriptor's own name in
    // /proc; a link is refused.
    const int fd = openat(dir_fd, path, o::PATH | o::NOFOLLOW | o::CLOEXEC);
    if (fd < 0) return -1;
    Stat st;
    int done = fstatat(fd, "", &st, at::EMPTY_PATH);
    if (done == 0 && is_lnk(st.st_mode)) {
        thread_error = err::OPNOTSUPP;
        done = -1;
    }
    if (done == 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        done = int(kept(invoke(nr::fchmodat, at::FDCWD, arg(self.c_str()), mode)));
    }
    const int kept_error = thread_error;
    close(fd);
    thread_error = kept_error;
    return done;
}

int fchmod(int fd, mode_t mode) { return int(kept(invoke(nr::fchmod, fd, mode))); }
int fcntl_lock(int fd, int command, Flock* lock) { return int(kept(invoke(nr::fcntl, fd, command, arg(lock)))); }
int flock(int fd, int operation) { return int(kept(invoke(nr::flock, fd, operation))); }
uid_t getuid() { return uid_t(invoke(nr::getuid)); }
uid_t geteuid() { return uid_t(invoke(nr::geteuid)); }
pid_t getpid() { return pid_t(invoke(nr::getpid)); }
int getrlimit(int resource, Rlimit* out) { return int(kept(invoke(nr::prlimit64, 0, resource, 0, arg(out)))); }
int kill(pid_t pid, int signal) { return int(kept(invoke(nr::kill, pid, signal))); }
int pidfd_open(pid_t pid, unsigned flags) { return int(kept(invoke(nr::pidfd_open, pid, flags))); }
int pidfd_send_signal(int pidfd, int signal) { return int(kept(invoke(nr::pidfd_send_signal, pidfd, signal, 0, 0))); }
int poll(PollFd* fds, unsigned count, int timeout_ms) {
    return int(kept(invoke(nr::poll, arg(fds), count, timeout_ms)));
}

namespace {

class LinuxErrors final : public std::error_category {
public:
    const char* name() const noexcept override { return "linux"; }
    std::string message(int error) const override { return error_message(error); }
};

}  // namespace

const std::error_category& error_category() {
    static const LinuxErrors category;
    return category;
}

}  // namespace tarvex::kernel
