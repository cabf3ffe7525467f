#include "run_lock.h"

#include <cstdio>
#include <string>

#include "branding.h"
#include "linux_calls.h"
#include "os.h"
#include "paths.h"
#include "posix_fd.h"
#include "settings.h"
#include "text.h"
#include "wine.h"

namespace tarvex {

RunLock RunLock::acquire(const std::filesystem::path& data_folder) {
    std::optional<std::filesystem::path> own;
    if (const auto setting = _config_path()) own = path_from_text(*setting).parent_path();
    const auto home = shared_lock_home();
    // On Linux and under Wine the other build may be cleaning too: without a
    // home to share a lock in, nothing keeps the two apart.
    if (!home && (!IS_WINDOWS || under_wine()))
        return RunLock(State::shared_unavailable, "nu gasesc folderul home al utilizatorului");
    return acquire(data_folder, own, home);
}

RunLock RunLock::acquire(const std::filesystem::path& data_folder,
                         const std::optional<std::filesystem::path>& lock_folder,
                         const std::optional<std::filesystem::path>& shared_home) {
    const auto id = folder_id(data_folder);
    if (!id) return RunLock(State::unavailable);
    Taken own, shared;
    if (lock_folder) {
        own = take_own(*lock_folder, *id);
        if (own.state == State::busy) return RunLock(State::busy);
    }
    // Taken second: a copy of this build that holds the first never reaches it.
    if (shared_home) {
        shared = take_shared(*shared_home, id->index);
        if (shared.state == State::busy) return RunLock(State::busy);
        if (!shared.held) return RunLock(State::shared_unavailable, std::move(shared.problem));
    }
    if (!own.held && !shared.held) return RunLock(State::unavailable);
    RunLock lock(State::held);
    lock.own_ = std::move(own.held);
    lock.shared_ = std::move(shared.held);
    return lock;
}

RunLock::RunLock(State state, std::string problem) : state_(state), problem_(std::move(problem)) {}
RunLock::RunLock(RunLock&&) noexcept = default;
RunLock& RunLock::operator=(RunLock&&) noexcept = default;
RunLock::~RunLock() = default;

RunLock::Taken RunLock::refused(const std::string& where, Fault fault, std::error_code error) {
    std::string problem = where;
    switch (fault) {
        case Fault::not_made: problem += " nu poate fi creat sau deschis"; break;
        case Fault::not_folder: problem += " nu este un folder"; break;
        case Fault::link: problem += " este un link; nu creez nimic prin el"; break;
        case Fault::not_file: problem += " nu este un fisier obisnuit"; break;
        case Fault::not_locked: problem += " nu poate fi blocat"; break;
    }
    if (error) problem += " (" + system_message(error) + ")";
    return {State::shared_unavailable, nullptr, std::move(problem)};
}

namespace k = kernel;

namespace {

// The folder at the Unix path `folder` and those above it, made where missing.
bool make_folders(const std::string& folder) {
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string level = folder.substr(0, end);
        if (!level.empty() && k::mkdirat(k::at::FDCWD, level.c_str(), 0755) != 0 && k::error() != k::err::EXIST)
            return false;
        if (end == std::string::npos) return true;
    }
}

bool lock(int fd, bool shared) {
    if (!shared) return k::flock(fd, k::LOCK_EXCLUSIVE | k::LOCK_NO_WAIT) == 0;
    k::Flock first_byte{k::WRITE_LOCK, k::FROM_START, 0, 1, 0};
    return k::fcntl_lock(fd, k::OFD_SETLK, &first_byte) == 0;
}

// What stands at `name` in `dir_fd`, never through a link; 0 when nothing can be told.
k::mode_t kind_at(int dir_fd, const char* name) {
    k::Stat st{};
    return k::fstatat(dir_fd, name, &st, k::at::SYMLINK_NOFOLLOW) == 0 ? st.st_mode & k::s::IFMT : 0;
}

// A lock file held open and locked in the folder held open, or why it is not.
struct Locked {
    RunLock::State state = RunLock::State::unavailable;
    Fd dir, fd;
    enum class Why { none, not_opened, link, not_file, not_locked } why = Why::none;
    int error = 0;
};

// Opens `name` in the folder `dir`, made where missing, as the entry itself
// (no link followed, nothing but a regular file kept open, and no wait on a
// FIFO), and locks it.
Locked lock_file(Fd dir, const std::string& name, bool shared) {
    Locked out;
    const auto failed = [&](Locked::Why why, int error = 0) {
        out.why = why;
        out.error = error;
        return std::move(out);
    };
    // A file that another copy removed between our open and our lock is no lock: try again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        Fd fd(k::openat(dir.get(), name.c_str(),
                        k::o::RDWR | k::o::CREAT | k::o::NOFOLLOW | k::o::NONBLOCK | k::o::CLOEXEC, 0600));
        if (!fd) {
            const int error = k::error();
            return kind_at(dir.get(), name.c_str()) == k::s::IFLNK ? failed(Locked::Why::link)
                                                                   : failed(Locked::Why::not_opened, error);
        }
        k::Stat opened{}, named{};
        if (k::fstat(fd.get(), &opened) != 0 || !k::is_reg(opened.st_mode)) return failed(Locked::Why::not_file);
        if (!lock(fd.get(), shared)) {
            const int error = k::error();
            if (error == k::err::AGAIN || error == k::err::ACCES) {
                out.state = RunLock::State::busy;
                return out;
            }
            return failed(Locked::Why::not_locked, error);
        }
        if (k::fstatat(dir.get(), name.c_str(), &named, k::at::SYMLINK_NOFOLLOW) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            out.state = RunLock::State::held;
            out.dir = std::move(dir);
            out.fd = std::move(fd);
            return out;
        }
    }
    return failed(Locked::Why::not_opened, k::err::NOENT);
}

}  // namespace

struct RunLock::HeldLinuxFile final : Held {
    Fd dir, fd;
    std::string name;
    HeldLinuxFile(Fd folder, Fd file, std::string file_name)
        : dir(std::move(folder)), fd(std::move(file)), name(std::move(file_name)) {}
    // Removed while still locked (the descriptor closes after this), so no
    // copy can lock the old file after this one lets it go.
    ~HeldLinuxFile() override { k::unlinkat(dir.get(), name.c_str(), 0); }
};

RunLock::Taken RunLock::take_linux(const std::string& folder, const std::string& name) {
    if (!make_folders(folder)) return {};
    Fd dir(k::openat(k::at::FDCWD, folder.c_str(), k::o::RDONLY | k::o::DIRECTORY | k::o::CLOEXEC));
    if (!dir) return {};
    Locked locked = lock_file(std::move(dir), name, false);
    if (!locked.fd) return {locked.state, nullptr, {}};
    return {State::held, std::make_unique<HeldLinuxFile>(std::move(locked.dir), std::move(locked.fd), name), {}};
}

RunLock::Taken RunLock::take_linux_shared(const std::string& home, const std::string& name) {
    // The home itself is reached as any program reaches it: it may be a link.
    Fd dir(k::openat(k::at::FDCWD, home.c_str(), k::o::RDONLY | k::o::DIRECTORY | k::o::CLOEXEC));
    if (!dir) return refused("folderul home", Fault::not_made, k::last_error());
    std::string where = "~";
    for (const char* level : SHARED_LOCK_LEVELS) {
        where += std::string("/") + level;
        if (k::mkdirat(dir.get(), level, 0700) != 0 && k::error() != k::err::EXIST)
            return refused(where, Fault::not_made, k::last_error());
        Fd next(k::openat(dir.get(), level, k::o::RDONLY | k::o::DIRECTORY | k::o::NOFOLLOW | k::o::CLOEXEC));
        if (!next) {
            const int error = k::error();
            const k::mode_t kind = kind_at(dir.get(), level);
            if (kind == k::s::IFLNK) return refused(where, Fault::link);
            if (kind != 0 && kind != k::s::IFDIR) return refused(where, Fault::not_folder);
            return refused(where, Fault::not_made, k::error_code(error));
        }
        dir = std::move(next);
    }
    Locked locked = lock_file(std::move(dir), name, true);
    const std::string file = "fisierul " + name;
    switch (locked.why) {
        case Locked::Why::none: break;
        case Locked::Why::not_opened: return refused(file, Fault::not_made, k::error_code(locked.error));
        case Locked::Why::link: return refused(file, Fault::link);
        case Locked::Why::not_file: return refused(file, Fault::not_file);
        case Locked::Why::not_locked: return refused(file, Fault::not_locked, k::error_code(locked.error));
    }
    if (!locked.fd) return {locked.state, nullptr, {}};
    return {State::held, std::make_unique<HeldLinuxFile>(std::move(locked.dir), std::move(locked.fd), name), {}};
}

std::optional<std::filesystem::path> shared_lock_home() {
    const auto home = IS_WINDOWS ? wine_unix_home() : home_directory();
    if (!home || !is_absolute_path(*home, PathStyle::posix)) return std::nullopt;
    if constexpr (IS_WINDOWS)
        return wine_dos_path(*home);
    else
        return path_from_text(*home);
}

std::optional<std::filesystem::path> shared_lock_folder() {
    auto folder = shared_lock_home();
    if (folder)
        for (const char* level : SHARED_LOCK_LEVELS) *folder /= level;
    return folder;
}

std::string shared_lock_name(std::uint64_t inode) {
    char name[40];
    std::snprintf(name, sizeof name, "run-ino-%llx.lock", static_cast<unsigned long long>(inode));
    return name;
}

}  // namespace tarvex
