// The run locks on Windows: a file opened without sharing, deleted on close;
// and under Wine a byte-range lock on the file that the Linux build locks
// too (see run_lock.h).

#include <windows.h>
#include <winternl.h>

#include "fs_walk_win.h"
#include "os.h"
#include "run_lock.h"
#include "text_win.h"
#include "win_handle.h"
#include "wine.h"

namespace tarvex {
namespace {

using fs_walk::Opened;

constexpr NTSTATUS NAME_COLLISION = NTSTATUS(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// `name` in the open folder `dir` (a folder with FILE_DIRECTORY_FILE, a file
// with FILE_NON_DIRECTORY_FILE), made new where it is missing, else opened as
// itself. FILE_CREATE fails on any name that exists, a Unix link to nothing
// included, so what it makes is made there and nowhere else; what exists is
// opened by open_at, which under Wine refuses an open that led elsewhere, as
// one through a link does. Returns 0 or the Win32 error: ERROR_CANT_ACCESS_FILE
// for a link, ERROR_FILE_NOT_FOUND for a name that exists and opens nothing
// (a link to nothing, or an entry removed meanwhile).
DWORD make_or_open(const Opened& dir, std::wstring_view name, ACCESS_MASK access, ULONG options, Opened& out) {
    UNICODE_STRING text{USHORT(name.size() * sizeof(wchar_t)), USHORT(name.size() * sizeof(wchar_t)),
                        const_cast<wchar_t*>(name.data())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, 0, dir.get(), nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS made =
        NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                     fs_walk::SHARE_ALL, FILE_CREATE, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(made)) {
        out.handle.reset(handle);
        return 0;
    }
    if (made != NAME_COLLISION) return RtlNtStatusToDosError(made);
    const DWORD error = fs_walk::open_at(dir, name, access, options | fs_walk::OPEN_SELF, out);
    return error == ERROR_PATH_NOT_FOUND ? DWORD(ERROR_FILE_NOT_FOUND) : error;
}

}  // namespace

struct RunLock::HeldFile final : Held {
    Handle file;
    explicit HeldFile(Handle held) : file(std::move(held)) {}
};

RunLock::Taken RunLock::take_own(const std::filesystem::path& folder, const FolderId& id) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return {State::unavailable, nullptr, {}};
    // "run-<volume serial>-<file index>.lock"
    wchar_t name[64];
    swprintf(name, 64, L"run-%08lx-%08lx%08lx.lock", static_cast<unsigned long>(id.volume),
             static_cast<unsigned long>(id.index >> 32), static_cast<unsigned long>(id.index & 0xFFFFFFFF));
    // No sharing: while one copy has it open, every other open fails.
    Handle file(CreateFileW((folder / name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) return {GetLastError() == ERROR_SHARING_VIOLATION ? State::busy : State::unavailable, nullptr, {}};
    return {State::held, std::make_unique<HeldFile>(std::move(file)), {}};
}

// The shared lock: its folders made level by level from the home, the file
// made or opened in the last as itself, with every sharing, as the Linux build
// opens it too, and its first byte locked. It is left in place when let go.
RunLock::Taken RunLock::take_shared(const std::filesystem::path& home, std::uint64_t inode) {
    // Under the Linux engine, as the Linux build takes it.
    if (uses_linux_engine()) {
        const auto unix_home = wine_unix_path(home);
        if (!unix_home) return refused("folderul home", Fault::not_made);
        return take_linux_shared(*unix_home, shared_lock_name(inode));
    }
    // The home itself is reached as any program reaches it: it may be a link.
    const auto home_folder = OpenFolder::open(home);
    if (!home_folder) return refused("folderul home", Fault::not_made, fs_walk::win_error(GetLastError()));
    Opened dir;
    const Opened* at = &home_folder->held().dir;
    std::string where = "~";
    for (const char* level : SHARED_LOCK_LEVELS) {
        where += std::string("/") + level;
        const std::wstring name = widen(level);
        Opened next;
        const DWORD error = make_or_open(*at, name, fs_walk::LIST_ACCESS, FILE_DIRECTORY_FILE, next);
        if (error == ERROR_CANT_ACCESS_FILE || error == ERROR_FILE_NOT_FOUND) return refused(where, Fault::link);
        if (error == ERROR_DIRECTORY) return refused(where, Fault::not_folder);
        if (error != 0) return refused(where, Fault::not_made, fs_walk::win_error(error));
        // Under Wine what the entries' object names begin with (neither level
        // ends in a dot or a space, which Wine would leave out).
        next.base = at->base + L'\\' + name;
        dir = std::move(next);
        at = &dir;
    }
    const std::string name = shared_lock_name(inode), file = "fisierul " + name;
    const std::wstring entry = widen(name);
    // A file that the Linux build removed as it let go, between our open and our lock, is no lock: try again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        Opened held;
        const DWORD error = make_or_open(dir, entry, GENERIC_READ | GENERIC_WRITE, FILE_NON_DIRECTORY_FILE, held);
        if (error == ERROR_FILE_NOT_FOUND) continue;
        if (error == ERROR_CANT_ACCESS_FILE) return refused(file, Fault::link);
        if (error != 0) return refused(file, Fault::not_made, fs_walk::win_error(error));
        if (GetFileType(held.get()) != FILE_TYPE_DISK) return refused(file, Fault::not_file);
        OVERLAPPED first_byte{};
        if (!LockFileEx(held.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)) {
            const DWORD failed = GetLastError();
            if (failed == ERROR_LOCK_VIOLATION) return {State::busy, nullptr, {}};
            return refused(file, Fault::not_locked, fs_walk::win_error(failed));
        }
        Opened named;
        if (fs_walk::open_at(dir, entry, FILE_READ_ATTRIBUTES, fs_walk::OPEN_SELF | FILE_NON_DIRECTORY_FILE, named) ==
                0 &&
            same_file(held.get(), named.get()))
            return {State::held, std::make_unique<HeldFile>(std::move(held.handle)), {}};
    }
    // A name that exists and opens nothing, time after time, is a link to nothing.
    return refused(file, Fault::link);
}

}  // namespace tarvex
