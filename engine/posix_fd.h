#pragma once
// Owns a POSIX file descriptor and closes it when it goes; and reading one
// whole, up to a limit. Through the kernel's calls (linux_calls.h), so the
// Windows executable holds the Linux descriptors it opens under Wine so too.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "linux_calls.h"

namespace tarvex {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0) kernel::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// What is left to read of `fd`, up to `limit` bytes; nothing when a read
// fails. Read to its end rather than by its size: /proc's files show 0.
inline std::optional<std::string> read_up_to(int fd, std::size_t limit) {
    std::string text;
    char chunk[4096];
    while (text.size() < limit) {
        const long n = kernel::read(fd, chunk, std::min(sizeof chunk, limit - text.size()));
        if (n < 0 && kernel::error() == kernel::err::INTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(chunk, std::size_t(n));
    }
    return text;
}

}  // namespace tarvex
