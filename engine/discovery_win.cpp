// Discovery's Windows side: the registered fivem:// command, read from the
// registry; and under Wine, the Unix side as Wine shows it: the player's
// Wine places, Unix paths as Wine gives them, and Steam's library list.

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "discovery.h"
#include "os.h"
#include "steam_library.h"
#include "text.h"
#include "text_win.h"
#include "win_handle.h"
#include "wine.h"

namespace tarvex {

namespace {

// The default value of a key when it is a string (REG_SZ, or REG_EXPAND_SZ left
// unexpanded); the key is closed right after the read.
std::optional<std::string> default_string(HKEY root, const wchar_t* subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::string> value;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = DWORD(data.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            data.resize(size / sizeof(wchar_t));
            // Stored strings may or may not carry their terminating NUL.
            while (!data.empty() && data.back() == L'\0') data.pop_back();
            value = narrow(data);
        }
    }
    RegCloseKey(key);
    return value;
}

}  // namespace

std::vector<std::optional<std::string>> registered_fivem_commands() {
    return {default_string(HKEY_CURRENT_USER, L"Software\\Classes\\fivem\\shell\\open\\command"),
            default_string(HKEY_CLASSES_ROOT, L"fivem\\shell\\open\\command")};
}

WinePlaces WinePlaces::system() {
    if (!under_wine()) return {};
    // Wine passes WINEPREFIX through from the Unix side: the prefix this program runs in, as the player named it.
    return {environment("WINEPREFIX"), wine_unix_home()};
}

std::optional<std::filesystem::path> unix_path_here(const std::string& unix_path) {
    // Windows reads a backslash as a separator and drops a dot or a space that
    // ends a name: a Unix path with such a name would lead elsewhere.
    std::string_view rest = unix_path;
    while (!rest.empty()) {
        const std::string_view name = rest.substr(0, rest.find('/'));
        rest.remove_prefix(std::min(rest.size(), name.size() + 1));
        if (name.find('\\') != std::string_view::npos || name.ends_with('.') || name.ends_with(' '))
            return std::nullopt;
    }
    return wine_dos_path(unix_path);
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

std::optional<std::string> library_list(const std::filesystem::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::nullopt;
    // Wine opens a FIFO without waiting for a writer; then it is no disk file, and nothing is read.
    const Handle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!handle || GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileSizeEx(handle.get(), &size) ||
        size.QuadPart < 0 || std::uint64_t(size.QuadPart) > MAX_LIBRARY_LIST_BYTES || !is_own_entry(handle.get(), file))
        return std::nullopt;
    std::string text(MAX_LIBRARY_LIST_BYTES + 1, '\0');
    std::size_t done = 0;
    for (DWORD got = 0; done < text.size(); done += got) {
        if (!ReadFile(handle.get(), text.data() + done, DWORD(text.size() - done), &got, nullptr)) return std::nullopt;
        if (got == 0) break;
    }
    // A list that grew past the limit while it was read is no list either.
    if (done > MAX_LIBRARY_LIST_BYTES) return std::nullopt;
    text.resize(done);
    return text;
}

}  // namespace tarvex
