// The system's small pieces on Windows.

#include <windows.h>

#include <atomic>
#include <bit>
#include <cstdlib>

#include "fs_engines.h"
#include "os.h"
#include "text.h"
#include "text_win.h"
#include "win_handle.h"
#include "wine.h"

namespace tarvex {

std::optional<std::string> environment(const char* name) {
    const wchar_t* value = _wgetenv(widen(name).c_str());
    if (value == nullptr || *value == L'\0') return std::nullopt;
    return narrow(value);
}

std::optional<std::string> home_directory() {
    if (auto profile = environment("USERPROFILE")) return profile;
    const auto drive = environment("HOMEDRIVE"), path = environment("HOMEPATH");
    if (drive && path) return *drive + *path;
    return std::nullopt;
}

bool replace_file(const std::filesystem::path& target, const std::string& bytes) {
    std::filesystem::path temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    // The process id keeps two copies of the program apart, the counter a name left by an earlier one.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = target;
        temp += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
        file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (error != ERROR_SUCCESS && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size() &&
                    FlushFileBuffers(file);
    CloseHandle(file);
    if (ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temp.c_str());
    return false;
}

namespace {

// The path of the file or folder that `handle` holds open, with every link resolved.
std::optional<std::wstring> final_path(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (length >= path.size()) {
        path.resize(length);
        length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    }
    if (length == 0 || length >= path.size()) return std::nullopt;
    path.resize(length);
    return path;
}

// Whether the file that `file` holds open is the entry at `path` itself, not
// what a link there leads to. Wine shows a Unix link to a file as the file,
// so the file's own path, links resolved, must be its folder's, links
// resolved, followed by its name.
bool is_own_entry(HANDLE file, const std::filesystem::path& path) {
    const Handle folder(CreateFileW(path.parent_path().c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) return false;
    const auto folder_path = final_path(folder.get()), file_path = final_path(file);
    if (!folder_path || !file_path) return false;
    const std::filesystem::path real(*file_path);
    return real.parent_path().native() == *folder_path &&
           ascii_lower(path_text(real.filename())) == ascii_lower(path_text(path.filename()));
}

}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit, AtLink link) {
    if (uses_linux_engine()) {
        const auto unix_path = wine_unix_path(path);
        return unix_path ? linux_engine::read_regular_file(*unix_path, limit, link) : std::nullopt;
    }
    std::string bytes;
    const bool follow = link == AtLink::follow;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::nullopt;
    // Wine opens a FIFO without waiting for a writer; then it is no disk file, and nothing is read.
    const Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    bool ok = GetFileType(file.get()) == FILE_TYPE_DISK && GetFileInformationByHandle(file.get(), &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileSizeEx(file.get(), &size) &&
              size.QuadPart >= 0 && std::uint64_t(size.QuadPart) <= limit && (follow || is_own_entry(file.get(), path));
    if (ok) {
        bytes.resize(limit + 1);
        DWORD got = 0;
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            ok = ReadFile(file.get(), bytes.data() + done, DWORD(bytes.size() - done), &got, nullptr);
            if (got == 0) break;
            done += got;
        }
        bytes.resize(done);
    }
    if (!ok) return std::nullopt;
    // A file that grew past the limit while it was read is refused too.
    if (bytes.size() > limit) return std::nullopt;
    return bytes;
}

unsigned usable_cpus() {
    // The mask covers one processor group: on a machine of more than 64
    // processors, the group that the process's threads start in.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return unsigned(std::popcount(std::uint64_t(process)));
    // Both masks are empty when the process has threads in several groups: then every processor counts.
    const DWORD all = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return all > 0 ? unsigned(all) : 1;
}

std::string system_message(std::error_code error) {
    if (error.category() != std::system_category()) return error.message();
    wchar_t* buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0 || buffer == nullptr) return "error " + std::to_string(error.value());
    std::wstring text(buffer, n);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return narrow(text);
}

std::vector<std::filesystem::path> entry_names(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    if (uses_linux_engine()) {
        const auto unix_path = wine_unix_path(folder);
        if (!unix_path) return names;
        for (const std::string& name : linux_engine::entry_names(*unix_path))
            if (name.find('\\') == std::string::npos) names.push_back(path_from_text(name));
        return names;
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Under Wine a Unix name may hold a backslash, which splits it here into names of other folders.
        const std::filesystem::path& entry = it->path();
        if (entry.parent_path() == folder) names.push_back(entry.filename());
    }
    return names;
}

bool is_existing_directory(const std::filesystem::path& path) {
    if (uses_linux_engine()) {
        const auto unix_path = wine_unix_path(path);
        return unix_path && linux_engine::is_existing_directory(*unix_path);
    }
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool is_plain_directory(const std::filesystem::path& path) {
    if (uses_linux_engine()) {
        const auto unix_path = wine_unix_path(path);
        return unix_path && linux_engine::is_plain_directory(*unix_path);
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<FolderId> folder_id(const std::filesystem::path& folder) {
    if (uses_linux_engine()) {
        const auto unix_path = wine_unix_path(folder);
        return unix_path ? linux_engine::folder_id(*unix_path) : std::nullopt;
    }
    const Handle handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle || !GetFileInformationByHandle(handle.get(), &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return FolderId{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace tarvex
