// The run locks on POSIX systems: flock on a file named after the folder's
// device and inode, and an open file description lock on the file that the
// Windows executable under Wine locks too (see run_lock.h).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "os.h"
#include "posix_fd.h"
#include "run_lock.h"

namespace tarvex {
namespace {

// A lock file held open, and locked.
struct LockFile {
    Fd fd;
    std::filesystem::path name;
    LockFile(Fd held, std::filesystem::path file) : fd(std::move(held)), name(std::move(file)) {}
    LockFile(LockFile&&) = default;
    LockFile& operator=(LockFile&&) = default;
    // Removed while still locked (the descriptor closes after this), so no
    // copy can lock the old file after this one lets it go.
    ~LockFile() {
        if (fd) ::unlink(name.c_str());
    }
};

enum class Kind {
    own,     // this build's: flock
    shared,  // the one Wine's server locks with F_SETLK: an OFD lock, which conflicts with it
};

bool lock(int fd, Kind kind) {
    if (kind == Kind::own) return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    struct flock first_byte {};
    first_byte.l_type = F_WRLCK;
    first_byte.l_whence = SEEK_SET;
    first_byte.l_start = 0;
    first_byte.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &first_byte) == 0;
}

struct Taken {
    RunLock::State state;
    std::optional<LockFile> file;
};

Taken take(const std::filesystem::path& folder, const std::string& name, Kind kind) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return {RunLock::State::unavailable, {}};
    const std::filesystem::path file = folder / name;
    // A file that another copy removed between our open and our lock is no lock: try again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) return {RunLock::State::unavailable, {}};
        if (!lock(fd.get(), kind))
            return {errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES ? RunLock::State::busy
                                                                               : RunLock::State::unavailable,
                    {}};
        struct stat opened {
        }, named{};
        if (::fstat(fd.get(), &opened) == 0 && ::stat(file.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            return {RunLock::State::held, LockFile(std::move(fd), file)};
    }
    return {RunLock::State::unavailable, {}};
}

}  // namespace

struct RunLock::Files final : Held {
    std::optional<LockFile> own, shared;
};

RunLock RunLock::acquire(const std::filesystem::path& data_folder,
                         const std::optional<std::filesystem::path>& lock_folder,
                         const std::optional<std::filesystem::path>& shared_folder) {
    const auto id = folder_id(data_folder);
    if (!id) return RunLock(State::unavailable);
    Taken own{State::unavailable, {}}, shared{State::unavailable, {}};
    if (lock_folder) {
        char name[80];
        std::snprintf(name, sizeof name, "run-%llx-%llx.lock", static_cast<unsigned long long>(id->volume),
                      static_cast<unsigned long long>(id->index));
        own = take(*lock_folder, name, Kind::own);
        if (own.state == State::busy) return RunLock(State::busy);
    }
    // Taken second: a copy of this build that holds the first never reaches it.
    if (shared_folder) {
        shared = take(*shared_folder, shared_lock_name(id->index), Kind::shared);
        if (shared.state == State::busy) return RunLock(State::busy);
    }
    if (!own.file && !shared.file) return RunLock(State::unavailable);
    RunLock lock(State::held);
    auto files = std::make_unique<Files>();
    files->own = std::move(own.file);
    files->shared = std::move(shared.file);
    lock.held_ = std::move(files);
    return lock;
}

}  // namespace tarvex
