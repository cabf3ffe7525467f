#include "discovery.h"

#include <algorithm>
#include <filesystem>

#include "os.h"
#include "paths.h"
#include "settings.h"
#include "steam_library.h"
#include "text.h"

namespace tarvex {
namespace {

constexpr std::string_view DRIVE_LETTERS = "CDEFGHIJKL";
constexpr std::string_view INSTALL_PLACES[] = {"FiveM", "Games\\FiveM", "Program Files\\FiveM", "FiveM Application"};

// Below a Wine user's folder, where FiveM keeps its data.
const std::initializer_list<std::string_view> DATA_BELOW_USER = {"AppData", "Local", "FiveM", "FiveM.app", "data"};

std::string below(std::string_view base, std::initializer_list<std::string_view> parts) {
    return join_path(base, parts, PathStyle::posix);
}

// Whether each of `parts` in turn below `base` is a directory itself, not a link to one.
bool real_directories(const std::string& base, std::initializer_list<std::string_view> parts) {
    std::filesystem::path path = path_from_text(base);
    for (std::string_view part : parts) {
        path /= path_from_text(part);
        if (!is_plain_directory(path)) return false;
    }
    return true;
}

// The names of the directories (not links to them) directly inside `folder`,
// in byte order; none when it cannot be read.
std::vector<std::string> subdirectories(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(path_from_text(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) names.push_back(path_text(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A data folder found in a Wine place, with the number of its last levels
// that were found each a directory and not a link.
struct InPlace {
    std::string data;
    std::size_t real_levels = 0;
};

// FiveM's data folder of the first user of a Wine prefix that has one.
std::optional<InPlace> data_in_prefix(const std::string& prefix) {
    if (!real_directories(prefix, {"drive_c", "users"})) return std::nullopt;
    const std::string users = below(prefix, {"drive_c", "users"});
    for (const std::string& user : subdirectories(users)) {
        if (ascii_lower(user) == "public") continue;  // shared by all users; FiveM never installs there
        const std::string home = below(users, {user});
        // drive_c, users and the user, then the levels below the user's folder
        if (real_directories(home, DATA_BELOW_USER))
            return InPlace{below(home, DATA_BELOW_USER), 3 + DATA_BELOW_USER.size()};
    }
    return std::nullopt;
}

// The first prefix among the entries of `folder` (each followed by `inside`) that holds the data folder.
std::optional<InPlace> data_in_prefixes_of(const std::string& folder,
                                           std::initializer_list<std::string_view> inside = {}) {
    for (const std::string& entry : subdirectories(folder)) {
        const std::string place = below(folder, {entry});
        if (!real_directories(place, inside)) continue;
        if (auto data = data_in_prefix(below(place, inside))) {
            data->real_levels += 1 + inside.size();
            return data;
        }
    }
    return std::nullopt;
}

bool absolute(const std::optional<std::string>& path) { return path && path->starts_with('/'); }

// The libraries that the Steam folders list, absolute and each once, in the
// order listed, without the Steam folders themselves (searched already).
std::vector<std::string> steam_libraries(const std::vector<std::string>& steams) {
    std::vector<std::string> libraries;
    for (const std::string& steam : steams) {
        const auto text = library_list(path_from_text(below(steam, {"steamapps", "libraryfolders.vdf"})));
        if (!text) continue;
        for (const std::string& listed : steam_library_paths(*text)) {
            if (!listed.starts_with('/')) continue;
            std::string library = normalise_path(listed, PathStyle::posix);
            if (std::find(steams.begin(), steams.end(), library) != steams.end() ||
                std::find(libraries.begin(), libraries.end(), library) != libraries.end())
                continue;
            libraries.push_back(std::move(library));
        }
    }
    return libraries;
}

}  // namespace

DiscoveryProbes DiscoveryProbes::system() {
    return {load_saved_path, _path_from_registry, names_existing_directory, IS_WINDOWS, _folder_from_wine_prefixes};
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
    if (probes.wine_folder) {
        if (auto wine = probes.wine_folder()) return wine;
    }
    return std::nullopt;
}

WinePlaces WinePlaces::system() { return {environment("WINEPREFIX"), home_directory()}; }

std::optional<DataFolder> find_in_wine_prefixes(const WinePlaces& places) {
    const auto found = [](const InPlace& in, std::string_view method) {
        return std::optional<DataFolder>(DataFolder{path_from_text(in.data), std::string(method), in.real_levels});
    };
    // The prefix the player named for this session says the most.
    if (absolute(places.wineprefix)) {
        if (auto data = data_in_prefix(*places.wineprefix)) return found(*data, METHOD_WINEPREFIX);
    }
    if (!absolute(places.home)) return std::nullopt;
    const std::string& home = *places.home;
    // Then the one prefix that plain Wine uses by default, then the launchers' many.
    if (auto data = data_in_prefix(below(home, {".wine"}))) return found(*data, METHOD_WINE);
    if (auto data = data_in_prefixes_of(below(home, {"Games"}))) return found(*data, METHOD_LUTRIS);
    // Each launcher's Flatpak after its native install: a player with both most likely plays through the native one.
    for (const std::string& bottles :
         {below(home, {".local", "share", "bottles", "bottles"}),
          below(home, {".var", "app", "com.usebottles.bottles", "data", "bottles", "bottles"})}) {
        if (auto data = data_in_prefixes_of(bottles)) return found(*data, METHOD_BOTTLES);
    }
    const std::vector<std::string> steams = {
        below(home, {".steam", "steam"}), below(home, {".local", "share", "Steam"}),
        below(home, {".var", "app", "com.valvesoftware.Steam", ".local", "share", "Steam"})};
    const auto in_steam = [](const std::string& steam) {
        return data_in_prefixes_of(below(steam, {"steamapps", "compatdata"}), {"pfx"});
    };
    for (const std::string& steam : steams) {
        if (auto data = in_steam(steam)) return found(*data, METHOD_PROTON);
    }
    // Last, Steam's libraries on other disks, as Steam's own list names them.
    for (const std::string& library : steam_libraries(steams)) {
        if (auto data = in_steam(library)) return found(*data, METHOD_PROTON);
    }
    return std::nullopt;
}

std::optional<DataFolder> _folder_from_wine_prefixes() {
    if (IS_WINDOWS) return std::nullopt;
    return find_in_wine_prefixes(WinePlaces::system());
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

}  // namespace tarvex
