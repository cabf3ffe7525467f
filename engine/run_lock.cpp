#include "run_lock.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "os.h"
#include "settings.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>

#include "win_handle.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_fd.h"
#endif

namespace tarvex {

#ifdef _WIN32

struct RunLock::Held {
    Handle file;  // opened to be deleted on close: the file goes with it
};

RunLock RunLock::acquire(const std::filesystem::path& data_folder, const std::filesystem::path& lock_folder) {
    const auto id = folder_id(data_folder);
    std::error_code ec;
    std::filesystem::create_directories(lock_folder, ec);
    if (!id || ec) return RunLock(State::unavailable);
    // "run-<volume serial>-<file index>.lock"
    wchar_t name[64];
    swprintf(name, 64, L"run-%08lx-%08lx%08lx.lock", static_cast<unsigned long>(id->volume),
             static_cast<unsigned long>(id->index >> 32), static_cast<unsigned long>(id->index & 0xFFFFFFFF));
    const std::filesystem::path file = lock_folder / name;
    // No sharing: while one copy has it open, every other open fails.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return RunLock(GetLastError() == ERROR_SHARING_VIOLATION ? State::busy : State::unavailable);
    RunLock lock(State::held);
    lock.held_ = std::make_unique<Held>();
    lock.held_->file = Handle(handle);
    return lock;
}

#else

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
        struct stat opened{}, named{};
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

#endif

RunLock RunLock::acquire(const std::filesystem::path& data_folder) {
    const auto setting = _config_path();
    if (!setting) return RunLock(State::unavailable);
    return acquire(data_folder, path_from_text(*setting).parent_path());
}

RunLock::RunLock(State state) : state_(state) {}
RunLock::RunLock(RunLock&&) noexcept = default;
RunLock& RunLock::operator=(RunLock&&) noexcept = default;
RunLock::~RunLock() = default;

}  // namespace tarvex
