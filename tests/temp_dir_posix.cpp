// The test fixtures' POSIX half: chattr's flag, names of bytes, setenv.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "temp_dir.h"

namespace tarvex::testing {

bool TempDir::set_immutable(const std::filesystem::path& p, bool on) {
    // O_NONBLOCK keeps a FIFO from blocking the open; O_NOFOLLOW makes a symbolic link fail
    // instead of reaching its target.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // FS_IOC_SETFLAGS replaces the whole set, so the other flags just read are carried over:
    // 0x80000 turned on becomes 0x80010.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

bool rename_from_outside(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}

// The byte 0xFF occurs nowhere in valid UTF-8.
std::filesystem::path not_text_name() { return "FiveM\xff"; }

// EF BF BD is U+FFFD in UTF-8, which decoding puts in place of that byte.
std::filesystem::path look_alike_name() { return "FiveM\xEF\xBF\xBD"; }

void ScopedEnv::set(const char* value) { value ? ::setenv(name_, value, 1) : ::unsetenv(name_); }

}  // namespace tarvex::testing
