// Discovery's Windows side: the registered fivem:// command, read from the
// registry; and under Wine, the Unix side as Wine shows it: the player's
// Wine places, and Unix paths as Wine gives them.

#include <windows.h>

#include <algorithm>

#include "discovery.h"
#include "os.h"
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

bool is_players_link(const std::filesystem::path& path) {
    // Windows itself has no Wine places. Under Wine every open, and so the
    // owner read from it, reaches the folder a Unix link leads to: only the
    // kernel shows who made the link.
    if (!uses_linux_engine()) return false;
    const auto unix_path = wine_unix_path(path);
    return unix_path && is_players_link_at(*unix_path);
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

}  // namespace tarvex
