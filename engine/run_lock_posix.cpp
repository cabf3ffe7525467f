// The run lock on POSIX systems: flock on a file named after the folder.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os.h"
#include "posix_fd.h"
#include "run_lock.h"

namespace tarvex {

struct RunLock::Held {
    Fd fd;
    std::filesystem::path file;
    // Removed while still locked (the descriptor closes after this), so no
    // copy can lock the old file after this one lets it go.
    ~Held() { ::unlink(file.c_str()); }
};

RunLock RunLock::acquire(const std::filesystem::path& data_folder, const std::filesystem::path& lock_folder) {
    const auto id = folder_id(data_folder);
    if (!id) return RunLock(State::unavailable);
    std::error_code ec;
    std::filesystem::create_directories(lock_folder, ec);
    if (ec) return RunLock(State::unavailable);
    char name[80];
    std::snprintf(name, sizeof name, "run-%llx-%llx.lock", static_cast<unsigned long long>(id->volume),
                  static_cast<unsigned long long>(id->index));
    const std::filesystem::path file = lock_folder / name;
    // A file that another copy removed between our open and our lock is no lock: try again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) return RunLock(State::unavailable);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            return RunLock(errno == EWOULDBLOCK ? State::busy : State::unavailable);
        struct stat opened {
        }, named{};
        if (::fstat(fd.get(), &opened) == 0 && ::stat(file.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            RunLock lock(State::held);
            lock.held_ = std::make_unique<Held>();
            lock.held_->fd = std::move(fd);
            lock.held_->file = file;
            return lock;
        }
    }
    return RunLock(State::unavailable);
}

RunLock::RunLock(State state) : state_(state) {}
RunLock::RunLock(RunLock&&) noexcept = default;
RunLock& RunLock::operator=(RunLock&&) noexcept = default;
RunLock::~RunLock() = default;

}  // namespace tarvex
