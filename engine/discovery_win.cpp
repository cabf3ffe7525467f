// Discovery's Windows side: the registered fivem:// command, read from the
// registry. Steam's library list is read on Linux only.

#include <windows.h>

#include "discovery.h"
#include "text_win.h"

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

std::optional<std::string> library_list(const std::filesystem::path&) { return std::nullopt; }

}  // namespace tarvex
