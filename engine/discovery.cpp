#include "discovery.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "linux_calls.h"
#include "os.h"
#include "paths.h"
#include "settings.h"
#include "steam_library.h"
#include "text.h"
#include "wine.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DRIVE_LETTERS = "CDEFGHIJKL";
constexpr std::string_view INSTALL_PLACES[] = {"FiveM", "Games\\FiveM", "Program Files\\FiveM", "FiveM Application"};

// Below a Wine user's folder, where FiveM keeps its data.
const std::initializer_list<std::string_view> DATA_BELOW_USER = {"AppData", "Local", "FiveM", "FiveM.app", "data"};

// Unix path text below `base`.
std::string unix_below(std::string_view base, std::initializer_list<std::string_view> parts) {
    return join_path(base, parts, PathStyle::posix);
}

// The path `base` with each of `parts` as a name of its own below it.
fs::path below(fs::path base, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) base /= path_from_text(part);
    return base;
}

// A data folder found in a Wine place, with what its last levels were, the folder itself first.
struct InPlace {
    fs::path data;
    std::vector<Level> levels;
};

// The search below the places, each reached through the view.
class PrefixSearch {
public:
    explicit PrefixSearch(const UnixView& view) : view_(view) {}

    // The Unix path as this program reaches it.
    std::optional<fs::path> at(const std::string& unix_path) const { return view_.path(unix_path); }

    // FiveM's data folder of the first user of a Wine prefix that has one.
    std::optional<InPlace> in_prefix(const fs::path& prefix) const {
        const fs::path drive_c = prefix / "drive_c", users = drive_c / "users";
        const auto drive = movable_level(drive_c);
        if (!drive || !view_.is_plain_directory(users)) return std::nullopt;
        for (const fs::path& user : view_.names(users)) {
            if (ascii_lower(path_text(user)) == "public") continue;  // shared by all users; FiveM never installs there
            const fs::path home = users / user;
            if (!view_.is_plain_directory(home) || !real_directories(home, DATA_BELOW_USER)) continue;
            // The levels below the user's folder, the user and users, each a directory, then drive_c.
            std::vector<Level> levels(DATA_BELOW_USER.size() + 2, Level::directory);
            levels.push_back(*drive);
            return InPlace{below(home, DATA_BELOW_USER), std::move(levels)};
        }
        return std::nullopt;
    }

    // The first prefix among the entries of `folder` (each followed by `inside`) that holds the data folder.
    std::optional<InPlace> in_prefixes_of(const std::optional<fs::path>& folder,
                                          std::initializer_list<std::string_view> inside = {}) const {
        if (!folder) return std::nullopt;
        for (const fs::path& entry : view_.names(*folder)) {
            // The entry and each of `inside`, down to the prefix: players move any of them.
            fs::path prefix = *folder / entry;
            std::vector<Level> above;  // the entry's first
            bool reached = take_level(prefix, above);
            for (auto part = inside.begin(); reached && part != inside.end(); ++part)
                reached = take_level(prefix /= path_from_text(*part), above);
            if (!reached) continue;
            if (auto data = in_prefix(prefix)) {
                data->levels.insert(data->levels.end(), above.rbegin(), above.rend());
                return data;
            }
        }
        return std::nullopt;
    }

    // The libraries that the Steam folders list, absolute and each once, in
    // the order listed, without the Steam folders themselves (searched
    // already), at most MAX_LIBRARIES_PER_LIST new ones from each list.
    std::vector<std::string> steam_libraries(const std::vector<std::string>& steams) const {
        std::unordered_set<std::string> known(steams.begin(), steams.end());
        std::vector<std::string> libraries;
        for (const std::string& steam : steams) {
            const auto list = at(unix_below(steam, {"steamapps", "libraryfolders.vdf"}));
            const auto text = list ? view_.library_list(*list) : std::nullopt;
            if (!text) continue;
            std::size_t taken = 0;
            for (const std::string& listed : steam_library_paths(*text)) {
                if (taken == MAX_LIBRARIES_PER_LIST) break;
                if (!listed.starts_with('/')) continue;
                std::string library = normalise_path(listed, PathStyle::posix);
                if (!known.insert(library).second) continue;
                libraries.push_back(std::move(library));
                ++taken;
            }
        }
        return libraries;
    }

private:
    // What `path` is at a level where players move a prefix: a directory
    // itself, or a link the player made to a folder of the player's.
    std::optional<Level> movable_level(const fs::path& path) const {
        if (view_.is_plain_directory(path)) return Level::directory;
        if (view_.is_players_link(path)) return Level::players_link;
        return std::nullopt;
    }

    // Adds what `path` is to `levels`, at a level where players move a
    // prefix; false when it is neither a directory nor the player's link.
    bool take_level(const fs::path& path, std::vector<Level>& levels) const {
        const auto found = movable_level(path);
        if (found) levels.push_back(*found);
        return found.has_value();
    }

    // Whether each of `parts` in turn below `base` is a directory itself, not a link to one.
    bool real_directories(fs::path path, std::initializer_list<std::string_view> parts) const {
        for (std::string_view part : parts) {
            path /= path_from_text(part);
            if (!view_.is_plain_directory(path)) return false;
        }
        return true;
    }

    const UnixView& view_;
};

bool absolute(const std::optional<std::string>& path) { return path && path->starts_with('/'); }

// Whether this program opens an entry named `name` of a listing as that
// entry: Windows drops a dot or a space that ends a name in a path, and under
// Wine a Unix name may end so.
bool opens_as_listed(std::string_view name) { return !IS_WINDOWS || !(name.ends_with('.') || name.ends_with(' ')); }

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

std::optional<std::string> library_list(const fs::path& file) {
    return read_regular_file(file, MAX_LIBRARY_LIST_BYTES, AtLink::refuse);
}

UnixView UnixView::system() {
    return {unix_path_here, listed_names, tarvex::is_plain_directory, tarvex::is_players_link, tarvex::library_list};
}

bool is_players_link_at(const std::string& unix_path) {
    // The user whose rights the run deletes with.
    const kernel::uid_t user = kernel::geteuid();
    kernel::Stat link{}, folder{};
    return kernel::fstatat(kernel::at::FDCWD, unix_path.c_str(), &link, kernel::at::SYMLINK_NOFOLLOW) == 0 &&
           kernel::is_lnk(link.st_mode) && link.st_uid == user &&
           kernel::fstatat(kernel::at::FDCWD, unix_path.c_str(), &folder, 0) == 0 && kernel::is_dir(folder.st_mode) &&
           folder.st_uid == user;
}

std::vector<fs::path> listed_names(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> found;
    for (fs::path& entry : entry_names(folder)) {
        std::string name = path_text(entry);
        if (opens_as_listed(name)) found.emplace_back(std::move(name), std::move(entry));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> names;
    for (auto& [text, name] : found) names.push_back(std::move(name));
    return names;
}

std::optional<DataFolder> find_in_wine_prefixes(const WinePlaces& places, const UnixView& view) {
    const PrefixSearch search(view);
    const auto found = [](const InPlace& in, std::string_view method) {
        return std::optional<DataFolder>(DataFolder{in.data, std::string(method), in.levels});
    };
    // The prefix the player named for this session says the most.
    if (absolute(places.wineprefix)) {
        if (const auto prefix = search.at(normalise_path(*places.wineprefix, PathStyle::posix)))
            if (auto data = search.in_prefix(*prefix)) return found(*data, METHOD_WINEPREFIX);
    }
    if (!absolute(places.home)) return std::nullopt;
    const std::string home = normalise_path(*places.home, PathStyle::posix);
    // Then the one prefix that plain Wine uses by default, then the launchers' many.
    if (const auto wine = search.at(unix_below(home, {".wine"})))
        if (auto data = search.in_prefix(*wine)) return found(*data, METHOD_WINE);
    if (auto data = search.in_prefixes_of(search.at(unix_below(home, {"Games"})))) return found(*data, METHOD_LUTRIS);
    // Each launcher's Flatpak after its native install: a player with both most likely plays through the native one.
    for (const std::string& bottles :
         {unix_below(home, {".local", "share", "bottles", "bottles"}),
          unix_below(home, {".var", "app", "com.usebottles.bottles", "data", "bottles", "bottles"})}) {
        if (auto data = search.in_prefixes_of(search.at(bottles))) return found(*data, METHOD_BOTTLES);
    }
    const std::vector<std::string> steams = {
        unix_below(home, {".steam", "steam"}), unix_below(home, {".local", "share", "Steam"}),
        unix_below(home, {".var", "app", "com.valvesoftware.Steam", ".local", "share", "Steam"})};
    const auto in_steam = [&](const std::string& steam) {
        return search.in_prefixes_of(search.at(unix_below(steam, {"steamapps", "compatdata"})), {"pfx"});
    };
    for (const std::string& steam : steams) {
        if (auto data = in_steam(steam)) return found(*data, METHOD_PROTON);
    }
    // Last, Steam's libraries on other disks, as Steam's own list names them.
    for (const std::string& library : search.steam_libraries(steams)) {
        if (auto data = in_steam(library)) return found(*data, METHOD_PROTON);
    }
    return std::nullopt;
}

std::optional<DataFolder> _folder_from_wine_prefixes() {
    // Windows itself has no Unix side, and no Wine places.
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
    // Elsewhere than on Windows no command is registered.
    return folder_from_commands(registered_fivem_commands(), names_existing_directory);
}

}  // namespace tarvex
