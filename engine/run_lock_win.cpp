// The run lock on Windows: a file opened without sharing, deleted on close.

#include <windows.h>

#include "os.h"
#include "run_lock.h"
#include "win_handle.h"

namespace tarvex {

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

RunLock::RunLock(State state) : state_(state) {}
RunLock::RunLock(RunLock&&) noexcept = default;
RunLock& RunLock::operator=(RunLock&&) noexcept = default;
RunLock::~RunLock() = default;

}  // namespace tarvex
