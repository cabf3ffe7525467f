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

// A lock file held open and locked, or the reason it is not.
struct Locked {
    RunLock::State state;
    Fd fd;
    std::filesystem::path name;
};

Locked lock_file(const std::filesystem::path& folder, const std::string& name, Kind kind) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return {RunLock::State::unavailable, {}, {}};
    const std::filesystem::path file = folder / name;
    // A file that another copy removed between our open and our lock is no lock: try again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) return {RunLock::State::unavailable, {}, {}};
        if (!lock(fd.get(), kind))
            return {errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES ? RunLock::State::busy
                                                                               : RunLock::State::unavailable,
                    {},
                    {}};
        struct stat opened {
        }, named{};
        if (::fstat(fd.get(), &opened) == 0 && ::stat(file.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            return {RunLock::State::held, std::move(fd), file};
    }
    return {RunLock::State::unavailable, {}, {}};
}

}  // namespace

struct RunLock::HeldFile final : Held {
    Fd fd;
    std::filesystem::path name;
    explicit HeldFile(Locked locked) : fd(std::move(locked.fd)), name(std::move(locked.name)) {}
    // Removed while still locked (the descriptor closes after this), so no
    // copy can lock the old file after this one lets it go.
    ~HeldFile() override { ::unlink(name.c_str()); }

    static Taken kept(Locked locked) {
        const State state = locked.state;
        if (!locked.fd) return {state, nullptr};
        return {state, std::make_unique<HeldFile>(std::move(locked))};
    }
};

RunLock::Taken RunLock::take_own(const std::filesystem::path& lock_folder, const FolderId& id) {
    char name[80];
    std::snprintf(name, sizeof name, "run-%llx-%llx.lock", static_cast<unsigned long long>(id.volume),
                  static_cast<unsigned long long>(id.index));
    return HeldFile::kept(lock_file(lock_folder, name, Kind::own));
}

RunLock::Taken RunLock::take_shared(const std::filesystem::path& shared_folder, std::uint64_t inode) {
    return HeldFile::kept(lock_file(shared_folder, shared_lock_name(inode), Kind::shared));
}

}  // namespace tarvex
