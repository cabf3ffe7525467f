#include "discovery.h"

#include "paths.h"
#include "settings.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvex {
namespace {

constexpr std::string_view DRIVE_LETTERS = "CDEFGHIJKL";
constexpr std::string_view INSTALL_PLACES[] = {"FiveM", "Games\\FiveM", "Program Files\\FiveM", "FiveM Application"};

}  // namespace

DiscoveryProbes DiscoveryProbes::system() {
    return {load_saved_path, _path_from_registry, names_existing_directory, IS_WINDOWS};
}

std::optional<DataFolder> find_fivem_data(const DiscoveryProbes& probes) {
    if (auto saved = probes.saved_folder()) return DataFolder{path_from_text(*saved), std::string(METHOD_SAVED)};
    if (const auto local = environment("LOCALAPPDATA")) {
        const std::string candidate = join_path(*local, {"FiveM", "FiveM.app", "data"});
        if (probes.is_directory(candidate))
            return DataFolder{path_from_text(candidate), std::string(METHOD_LOCALAPPDATA)};
    }
    if (auto registered = probes.registry_folder())
        return DataFolder{path_from_text(*registered), std::string(METHOD_REGISTRY)};
    if (probes.scan_drives) {
        if (auto scanned = scan_drives(probes.is_directory))
            return DataFolder{path_from_text(*scanned), std::string(METHOD_DRIVE_SCAN)};
    }
    return std::nullopt;
}

std::optional<std::string> folder_from_commands(const std::vector<std::optional<std::string>>& commands,
                                                const IsDirectory& is_directory) {
    for (const auto& command : commands) {
        if (!command) continue;
        const auto executable = executable_of_command(*command);
        if (!executable) continue;
        for (const std::string& candidate : data_folder_candidates(*executable))
            if (is_directory(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> scan_drives(const IsDirectory& is_directory) {
    for (char letter : DRIVE_LETTERS) {
        const std::string root = std::string(1, letter) + ":\\";
        if (!is_directory(root)) continue;
        for (std::string_view place : INSTALL_PLACES) {
            const std::string candidate = join_path(root, {place, "FiveM.app", "data"}, PathStyle::windows);
            if (is_directory(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> _path_from_registry() {
    if (!IS_WINDOWS) return std::nullopt;
    return folder_from_commands(registered_fivem_commands(), names_existing_directory);
}

#ifdef _WIN32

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

#else

std::vector<std::optional<std::string>> registered_fivem_commands() { return {}; }

#endif

}  // namespace tarvex
