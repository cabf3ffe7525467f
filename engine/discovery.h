#pragma once
// Finding FiveM's data folder at start-up, without asking the player.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "branding.h"

namespace tarvex {

struct DataFolder {
    std::filesystem::path path;  // the FiveM.app\data folder
    std::string method;  // how it was found, as shown to the player
    bool operator==(const DataFolder&) const = default;
};

inline constexpr std::string_view METHOD_SAVED = "salvata anterior";
inline constexpr std::string_view METHOD_LOCALAPPDATA = "%LOCALAPPDATA%";
inline constexpr std::string_view METHOD_REGISTRY = "registry (fivem://)";
inline constexpr std::string_view METHOD_DRIVE_SCAN = "scanare partitii";

using IsDirectory = std::function<bool(const std::string&)>;

// What discovery asks of the system; tests put stand-ins in their place.
struct DiscoveryProbes {
    std::function<std::optional<std::string>()> saved_folder;     // load_saved_path
    std::function<std::optional<std::string>()> registry_folder;  // _path_from_registry
    IsDirectory is_directory;                                     // an existing directory
    bool scan_drives = IS_WINDOWS;
    static DiscoveryProbes system();
};

// The first folder found, in this order: the saved setting, the per-user
// install place under LOCALAPPDATA, the registered fivem:// command, and on
// Windows a scan of drives C to L. Nothing when none yields a folder.
std::optional<DataFolder> find_fivem_data(const DiscoveryProbes& probes = DiscoveryProbes::system());

// The data folder next to the executable of the registered fivem:// command
// (per-user key first), normalised. Always nothing on systems other than Windows.
std::optional<std::string> _path_from_registry();

// The raw default values of the two fivem:// command keys, in reading order;
// nothing for a key that is missing or does not hold a string.
std::vector<std::optional<std::string>> registered_fivem_commands();

// The first candidate of the registered commands that exists, normalised.
std::optional<std::string> folder_from_commands(const std::vector<std::optional<std::string>>& commands,
                                                const IsDirectory& is_directory);

// The first existing install place on drives C to L, normalised.
std::optional<std::string> scan_drives(const IsDirectory& is_directory);

}  // namespace tarvex
