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
    return acquire(data_folder, own, shared_lock_folder());
}

RunLock RunLock::acquire(const std::filesystem::path& data_folder,
                         const std::optional<std::filesystem::path>& lock_folder,
                         const std::optional<std::filesystem::path>& shared_folder) {
    const auto id = folder_id(data_folder);
    if (!id) return RunLock(State::unavailable);
    Taken own, shared;
    if (lock_folder) {
        own = take_own(*lock_folder, *id);
        if (own.state == State::busy) return RunLock(State::busy);
    }
    // Taken second: a copy of this build that holds the first never reaches it.
    if (shared_folder) {
        shared = take_shared(*shared_folder, id->index);
        if (shared.state == State::busy) return RunLock(State::busy);
    }
    if (!own.held && !shared.held) return RunLock(State::unavailable);
    RunLock lock(State::held);
    lock.own_ = std::move(own.held);
    lock.shared_ = std::move(shared.held);
    return lock;
}

RunLock::RunLock(State state) : state_(state) {}
RunLock::RunLock(RunLock&&) noexcept = default;
RunLock& RunLock::operator=(RunLock&&) noexcept = default;
RunLock::~RunLock() = default;

namespace {

namespace k = kernel;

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

}  // namespace

RunLock::Taken RunLock::take_linux(const std::string& folder, const std::string& name, bool shared) {
    struct HeldLinuxFile final : Held {
        Fd fd;
        std::string name;
        HeldLinuxFile(Fd held, std::string file) : fd(std::move(held)), name(std::move(file)) {}
        // Removed while still locked (the descriptor closes after this), so no
        // copy can lock the old file after this one lets it go.
        ~HeldLinuxFile() override { k::unlinkat(k::at::FDCWD, name.c_str(), 0); }
    };
    if (!make_folders(folder)) return {State::unavailable, nullptr};
    const std::string file = folder + "/" + name;
    // A file that another copy removed between our open and our lock is no lock: try again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        Fd fd(k::openat(k::at::FDCWD, file.c_str(), k::o::RDWR | k::o::CREAT | k::o::CLOEXEC | k::o::NOFOLLOW, 0600));
        if (!fd) return {State::unavailable, nullptr};
        if (!lock(fd.get(), shared)) {
            const int error = k::error();
            return {error == k::err::AGAIN || error == k::err::ACCES ? State::busy : State::unavailable, nullptr};
        }
        k::Stat opened{}, named{};
        if (k::fstat(fd.get(), &opened) == 0 && k::fstatat(k::at::FDCWD, file.c_str(), &named, 0) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            return {State::held, std::make_unique<HeldLinuxFile>(std::move(fd), file)};
    }
    return {State::unavailable, nullptr};
}

std::optional<std::filesystem::path> shared_lock_folder() {
    const auto home = IS_WINDOWS ? wine_unix_home() : home_directory();
    if (!home || !is_absolute_path(*home, PathStyle::posix)) return std::nullopt;
    const std::string folder = join_path(*home, {".cache", "TarvexRPG"}, PathStyle::posix);
    if constexpr (IS_WINDOWS)
        return wine_dos_path(folder);
    else
        return path_from_text(folder);
}

std::string shared_lock_name(std::uint64_t inode) {
    char name[40];
    std::snprintf(name, sizeof name, "run-ino-%llx.lock", static_cast<unsigned long long>(inode));
    return name;
}

}  // namespace tarvex
