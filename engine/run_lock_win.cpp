// The run locks on Windows: a file opened without sharing, deleted on close;
// and under Wine a byte-range lock on the file that the Linux build locks
// too (see run_lock.h).

#include <windows.h>

#include "os.h"
#include "run_lock.h"
#include "win_handle.h"
#include "wine.h"

namespace tarvex {
namespace {

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

struct RunLock::HeldFile final : Held {
    Handle file;
    explicit HeldFile(Handle held) : file(std::move(held)) {}
};

RunLock::Taken RunLock::take_own(const std::filesystem::path& folder, const FolderId& id) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return {State::unavailable, nullptr};
    // "run-<volume serial>-<file index>.lock"
    wchar_t name[64];
    swprintf(name, 64, L"run-%08lx-%08lx%08lx.lock", static_cast<unsigned long>(id.volume),
             static_cast<unsigned long>(id.index >> 32), static_cast<unsigned long>(id.index & 0xFFFFFFFF));
    // No sharing: while one copy has it open, every other open fails.
    Handle file(CreateFileW((folder / name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) return {GetLastError() == ERROR_SHARING_VIOLATION ? State::busy : State::unavailable, nullptr};
    return {State::held, std::make_unique<HeldFile>(std::move(file))};
}

// The shared lock: the file is opened with every sharing, as the Linux build
// opens it too, and its first byte locked. It is left in place when let go.
RunLock::Taken RunLock::take_shared(const std::filesystem::path& folder, std::uint64_t inode) {
    // Under the Linux engine, as the Linux build takes it.
    if (uses_linux_engine()) {
        const auto unix_folder = wine_unix_path(folder);
        if (!unix_folder) return {State::unavailable, nullptr};
        return take_linux(*unix_folder, shared_lock_name(inode), true);
    }
    // Its folder, and that folder's parent (".cache"), where missing.
    CreateDirectoryW(folder.parent_path().c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::filesystem::path file = folder / shared_lock_name(inode);
    constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int attempt = 0; attempt < 16; ++attempt) {
        Handle held(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!held) return {State::unavailable, nullptr};
        OVERLAPPED first_byte{};
        if (!LockFileEx(held.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte))
            return {GetLastError() == ERROR_LOCK_VIOLATION ? State::busy : State::unavailable, nullptr};
        // The Linux build removes the file as it lets it go: one locked after that is no lock. Try again.
        const Handle named(CreateFileW(file.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr));
        if (named && same_file(held.get(), named.get()))
            return {State::held, std::make_unique<HeldFile>(std::move(held))};
    }
    return {State::unavailable, nullptr};
}

}  // namespace tarvex
