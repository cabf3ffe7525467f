// Measuring and removing trees on Windows, with the Win32 API on "\\?\"
// extended-length paths, so folders deeper than 260 characters are reached.
//
// A reparse point (junction, symbolic link or any other kind) is recognised
// by its attribute and never entered: a directory reparse point is removed
// as a link, and its target is left whole. Read-only attributes are cleared
// through a handle opened on the entry itself, never on a link's target.

#include <windows.h>

#include <optional>

#include "fs_ops.h"
#include "text.h"
#include "win_handle.h"

namespace tarvex {
namespace {

std::error_code last_error() { return {int(GetLastError()), std::system_category()}; }

[[noreturn]] void fail(const std::wstring& path) { throw std::system_error(last_error(), narrow(path)); }

// The extended-length form of a path: absolute, "\\?\" in front.
std::wstring long_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.starts_with(L"\\\\?\\")) return text;
    const DWORD n = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (n == 0) return text;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(text.c_str(), n, full.data(), nullptr);
    full.resize(written);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool is_dot(const wchar_t* name) { return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)); }

struct Entry {
    std::wstring name;
    DWORD attributes;
    DWORD reparse_tag;
    std::uint64_t size;
    bool is_dir() const { return attributes & FILE_ATTRIBUTE_DIRECTORY; }
    bool is_reparse() const { return attributes & FILE_ATTRIBUTE_REPARSE_POINT; }
    // A real directory: the only kind of entry ever entered.
    bool enterable() const { return is_dir() && !is_reparse(); }
};

class Finder {
public:
    explicit Finder(const std::wstring& dir) {
        handle_ = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data_, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
        if (handle_ != INVALID_HANDLE_VALUE) pending_ = true;
        else error_ = GetLastError();
    }
    ~Finder() {
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
    }
    Finder(const Finder&) = delete;
    Finder& operator=(const Finder&) = delete;

    bool opened() const { return handle_ != INVALID_HANDLE_VALUE; }
    DWORD error() const { return error_; }

    // The next entry but "." and ".."; false at the end.
    bool next(Entry& entry) {
        while (pending_) {
            pending_ = false;
            const bool skip = is_dot(data_.cFileName);
            if (!skip)
                entry = {data_.cFileName, data_.dwFileAttributes, data_.dwReserved0,
                         (std::uint64_t(data_.nFileSizeHigh) << 32) | data_.nFileSizeLow};
            pending_ = FindNextFileW(handle_, &data_) != 0;
            if (!skip) return true;
        }
        return false;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data_{};
    DWORD error_ = 0;
    bool pending_ = false;
};

// Size of a file a symbolic link points at; 0 when it cannot be read.
std::uint64_t target_size(const std::wstring& path) {
    Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !GetFileInformationByHandle(file.get(), &info)) return 0;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    return (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

std::uint64_t entry_size(const std::wstring& dir, const Entry& e) {
    if (e.is_dir()) return 0;
    if (e.is_reparse() && e.reparse_tag == IO_REPARSE_TAG_SYMLINK) return target_size(dir + L"\\" + e.name);
    return e.size;
}

std::uint64_t size_of(const std::wstring& dir) {
    std::uint64_t total = 0;
    Finder finder(dir);
    Entry e;
    while (finder.next(e)) {
        if (e.enterable())
            total += size_of(dir + L"\\" + e.name);
        else
            total += entry_size(dir, e);
    }
    return total;
}

// Clears the read-only attribute of the entry itself (a link's, not its target's).
bool clear_read_only(const std::wstring& path) {
    Handle entry(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_BASIC_INFO info{};
    if (!entry || !GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &info, sizeof info)) return false;
    if (!(info.FileAttributes & FILE_ATTRIBUTE_READONLY)) return true;
    info.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(entry.get(), FileBasicInfo, &info, sizeof info) != 0;
}

bool repeat(FsOp op, const std::wstring& path) {
    switch (op) {
        case FsOp::list_dir: return Finder(path).opened();
        case FsOp::remove_file: return DeleteFileW(path.c_str()) != 0;
        case FsOp::remove_dir: return RemoveDirectoryW(path.c_str()) != 0;
    }
    return false;
}

void force_remove_long(FsOp op, const std::wstring& path) {
    if (!clear_read_only(path)) fail(path);
    if (!repeat(op, path)) fail(path);
}

// Phase 1: false when the error handler gave up.
bool recursive_delete(const std::wstring& dir) {
    try {
        {
            std::optional<Finder> listing(std::in_place, dir);
            if (!listing->opened()) {
                // The error handler's repair, then the listing once more.
                if (!clear_read_only(dir)) fail(dir);
                listing.emplace(dir);
                if (!listing->opened()) {
                    SetLastError(listing->error());
                    fail(dir);
                }
            }
            Entry e;
            while (listing->next(e)) {
                const std::wstring path = dir + L"\\" + e.name;
                if (e.enterable()) {
                    if (!recursive_delete(path)) return false;
                } else if (e.is_dir()) {
                    if (!RemoveDirectoryW(path.c_str())) force_remove_long(FsOp::remove_dir, path);
                } else if (!DeleteFileW(path.c_str())) {
                    force_remove_long(FsOp::remove_file, path);
                }
            }
        }
        if (!RemoveDirectoryW(dir.c_str())) force_remove_long(FsOp::remove_dir, dir);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

struct Fallback {
    std::vector<std::string> errors;

    void process(const std::wstring& dir, const std::string& shown) {
        std::vector<Entry> entries;
        {
            Finder finder(dir);
            Entry e;
            while (finder.next(e)) entries.push_back(std::move(e));
        }
        for (const Entry& e : entries)
            if (e.enterable()) process(dir + L"\\" + e.name, shown + "\\" + narrow(e.name));
        for (const Entry& e : entries) {
            if (e.is_dir()) continue;
            const std::wstring path = dir + L"\\" + e.name;
            clear_read_only(path);
            if (!DeleteFileW(path.c_str()) && errors.size() < MAX_DELETE_ERRORS)
                errors.push_back(shown + "\\" + narrow(e.name) + " -> " + system_message(last_error()));
        }
        // Directories and directory links go only when they can; no error of their own.
        for (const Entry& e : entries)
            if (e.is_dir()) RemoveDirectoryW((dir + L"\\" + e.name).c_str());
    }
};

bool exists_at(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool is_reparse_point(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

std::uint64_t folder_size(const std::filesystem::path& path, unsigned) {
    const std::wstring top = long_path(path);
    const DWORD attributes = GetFileAttributesW(top.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    return size_of(top);
}

void _force_remove(FsOp op, const std::filesystem::path& path) { force_remove_long(op, long_path(path)); }

DeleteResult delete_tree(const std::filesystem::path& path, unsigned) {
    const std::wstring top = long_path(path);
    if (is_reparse_point(top)) {
        // A cache folder that is a junction or link: the link goes, its target stays.
        const DWORD attributes = GetFileAttributesW(top.c_str());
        const bool removed = attributes & FILE_ATTRIBUTE_DIRECTORY ? RemoveDirectoryW(top.c_str()) != 0
                                                                    : DeleteFileW(top.c_str()) != 0;
        if (removed) return {true, {}};
        return {!exists_at(top), {error_text(path, last_error())}};
    }
    if (recursive_delete(top)) return {true, {}};

    Fallback fallback;
    fallback.process(top, path_text(path));
    if (!RemoveDirectoryW(top.c_str()) && fallback.errors.empty())
        fallback.errors.push_back(error_text(path, last_error()));
    return {!exists_at(top), std::move(fallback.errors)};
}

}  // namespace tarvex
