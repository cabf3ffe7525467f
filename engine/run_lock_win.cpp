// The run locks on Windows: a file opened without sharing, deleted on close;
// and under Wine a byte-range lock on the file that the Linux build locks
// too (see run_lock.h).

#include <windows.h>

#include "os.h"
#include "run_lock.h"
#include "win_handle.h"

namespace tarvex {
namespace {

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

struct Taken {
    RunLock::State state;
    Handle file;
};

Taken take_own(const std::filesystem::path& folder, const FolderId& id) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return {RunLock::State::unavailable, {}};
    // "run-<volume serial>-<file index>.lock"
    wchar_t name[64];
    swprintf(name, 64, L"run-%08lx-%08lx%08lx.lock", static_cast<unsigned long>(id.volume),
             static_cast<unsigned long>(id.index >> 32), static_cast<unsigned long>(id.index & 0xFFFFFFFF));
    // No sharing: while one copy has it open, every other open fails.
    Handle file(CreateFileW((folder / name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file)
        return {GetLastError() == ERROR_SHARING_VIOLATION ? RunLock::State::busy : RunLock::State::unavailable, {}};
    return {RunLock::State::held, std::move(file)};
}

// The shared lock: the file is opened with every sharing, as the Linux build
// opens it too, and its first byte locked. It is left in place when let go.
Taken take_shared(const std::filesystem::path& folder, std::uint64_t inode) {
    // Its folder, and that folder's parent (".cache"), where missing.
    CreateDirectoryW(folder.parent_path().c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::filesystem::path file = folder / shared_lock_name(inode);
    constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int attempt = 0; attempt < 16; ++attempt) {
        Handle held(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!held) return {RunLock::State::unavailable, {}};
        OVERLAPPED first_byte{};
        if (!LockFileEx(held.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte))
            return {GetLastError() == ERROR_LOCK_VIOLATION ? RunLock::State::busy : RunLock::State::unavailable, {}};
        // The Linux build removes the file as it lets it go: one locked after that is no lock. Try again.
        const Handle named(CreateFileW(file.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr));
        if (named && same_file(held.get(), named.get())) return {RunLock::State::held, std::move(held)};
    }
    return {RunLock::State::unavailable, {}};
}

}  // namespace

struct RunLock::Files final : Held {
    Handle own, shared;
};

RunLock RunLock::acquire(const std::filesystem::path& data_folder,
                         const std::optional<std::filesystem::path>& lock_folder,
                         const std::optional<std::filesystem::path>& shared_folder) {
    const auto id = folder_id(data_folder);
    if (!id) return RunLock(State::unavailable);
    Taken own{State::unavailable, {}}, shared{State::unavailable, {}};
    if (lock_folder) {
        own = take_own(*lock_folder, *id);
        if (own.state == State::busy) return RunLock(State::busy);
    }
    // Taken second: a copy of this build that holds the first never reaches it.
    if (shared_folder) {
        shared = take_shared(*shared_folder, id->index);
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
