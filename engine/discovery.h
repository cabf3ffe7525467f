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

// What a level of a data folder's path was when the folder was found below a Wine place.
enum class Level : unsigned char {
    directory,     // a directory itself, not a link
    players_link,  // a link the player made to a folder of theirs (is_players_link)
};

struct DataFolder {
    std::filesystem::path path;  // the FiveM.app\data folder
    std::string method;          // how it was found, as shown to the player
    // The path's last levels below the Wine place where it was found, the
    // folder itself first, each as it was then; the run holds them to that
    // again (KnownFolder, cleaning_run.h). None for a folder found elsewhere.
    std::vector<Level> levels = {};
    bool operator==(const DataFolder&) const = default;
};

inline constexpr std::string_view METHOD_SAVED = "salvata anterior";
inline constexpr std::string_view METHOD_LOCALAPPDATA = "%LOCALAPPDATA%";
inline constexpr std::string_view METHOD_REGISTRY = "registry (fivem://)";
inline constexpr std::string_view METHOD_DRIVE_SCAN = "scanare partitii";
// Wine prefixes, in the Linux program and in the Windows program under Wine.
inline constexpr std::string_view METHOD_WINEPREFIX = "$WINEPREFIX";
inline constexpr std::string_view METHOD_WINE = "prefix Wine";
inline constexpr std::string_view METHOD_LUTRIS = "prefix Lutris";
inline constexpr std::string_view METHOD_BOTTLES = "prefix Bottles";
inline constexpr std::string_view METHOD_PROTON = "prefix Steam Proton";

using IsDirectory = std::function<bool(const std::string&)>;

// What discovery asks of the system; tests put stand-ins in their place.
struct DiscoveryProbes {
    std::function<std::optional<std::string>()> saved_folder;     // load_saved_path
    std::function<std::optional<std::string>()> registry_folder;  // _path_from_registry
    IsDirectory is_directory;                                     // an existing directory
    bool scan_drives = IS_WINDOWS;
    std::function<std::optional<DataFolder>()> wine_folder;  // _folder_from_wine_prefixes; none: not tried
    static DiscoveryProbes system();
};

// The first folder found, in this order: the saved setting, the per-user
// install place under LOCALAPPDATA, the registered fivem:// command, on
// Windows a scan of drives C to L, and last, in the Linux program and in the
// Windows program under Wine, the Wine prefixes. Nothing when none yields a
// folder.
std::optional<DataFolder> find_fivem_data(const DiscoveryProbes& probes = DiscoveryProbes::system());

// The data folder next to the executable of the registered fivem:// command
// (per-user key first), normalised. Always nothing on systems other than Windows.
std::optional<std::string> _path_from_registry();

// The raw default values of the two fivem:// command keys, in reading order;
// nothing for a key that is missing or does not hold a string. Read from the
// registry (discovery_win.cpp); elsewhere there is none, and the list is empty.
std::vector<std::optional<std::string>> registered_fivem_commands();

// The text of Steam's library list (steamapps/libraryfolders.vdf) at `file`: a
// regular file, not a link, of at most MAX_LIBRARY_LIST_BYTES (read_regular_file,
// os.h). Never waits: a FIFO in its place is no list. Steam on Linux, read by
// the Linux program and by the Windows program under Wine through the path
// Wine gives it.
std::optional<std::string> library_list(const std::filesystem::path& file);

// The first candidate of the registered commands that exists, normalised.
std::optional<std::string> folder_from_commands(const std::vector<std::optional<std::string>>& commands,
                                                const IsDirectory& is_directory);

// The first existing install place on drives C to L, normalised.
std::optional<std::string> scan_drives(const IsDirectory& is_directory);

// Where Wine prefixes are looked for, as Unix paths: the prefix the player
// named for this session (WINEPREFIX) and the player's home folder. In the
// Linux program these are its own; in the Windows program under Wine, the
// WINEPREFIX that Wine passes through from the Unix side (the prefix the
// program runs in) and the Unix home folder as Wine gives it (WINEHOMEDIR).
// Both nothing on Windows itself (discovery_posix.cpp, discovery_win.cpp).
struct WinePlaces {
    std::optional<std::string> wineprefix;
    std::optional<std::string> home;
    static WinePlaces system();
};

// How the prefix search reaches the Unix side. The search works on Unix path
// text; only the way a Unix path is opened differs: as it stands in the Linux
// program, through the path Wine gives it in the Windows program. Tests
// count or change what it does here.
struct UnixView {
    // The path by which this program reaches an absolute, normalised Unix path (unix_path_here).
    std::function<std::optional<std::filesystem::path>(const std::string&)> path;
    // listed_names
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)> names;
    // is_plain_directory (os.h)
    std::function<bool(const std::filesystem::path&)> is_plain_directory;
    // is_players_link
    std::function<bool(const std::filesystem::path&)> is_players_link;
    // library_list
    std::function<std::optional<std::string>(const std::filesystem::path&)> library_list;
    static UnixView system();
};

// The path by which this program reaches the absolute Unix path `unix_path`:
// the path itself on Linux; under Wine the path Wine gives it (wine_dos_path),
// but nothing when a name in it would not reach Windows as itself (it holds a
// backslash, or ends in a dot or a space, which Windows drops); nothing on
// Windows itself (discovery_posix.cpp, discovery_win.cpp).
std::optional<std::filesystem::path> unix_path_here(const std::string& unix_path);

// The names of the entries of `folder` that open as listed, in byte order of
// their text; none when it cannot be read. Under Wine a Unix name that would
// not reach Windows as itself (see unix_path_here) is left out.
std::vector<std::filesystem::path> listed_names(const std::filesystem::path& folder);

// Whether `path` is a symbolic link that the user running the program owns,
// leading to a folder that user owns: a link the player made, to a folder of
// the player's. Asked of the kernel (linux_calls.h), under Wine on the path's
// Unix path where the Linux engine does the program's Unix-side work
// (uses_linux_engine, wine.h). Always false with the Windows engine, which
// sees only what Wine shows: a Unix link to a folder as a reparse point with
// the owner of the folder it leads to, never the link's own; and on Windows
// itself (discovery_posix.cpp, discovery_win.cpp).
bool is_players_link(const std::filesystem::path& path);

// is_players_link for the Unix path `unix_path`, asked of the kernel.
bool is_players_link_at(const std::string& unix_path);

// At most this many libraries are taken from one of Steam's library lists,
// the first new ones it names. Steam's own list names each disk or folder a
// player added, a handful; each library taken costs a listing before the
// window shows, so a list that names tens of thousands cannot hold it back.
inline constexpr std::size_t MAX_LIBRARIES_PER_LIST = 32;

// FiveM's data folder in the Wine prefixes a player is likely to have, with
// the label of the kind of prefix. Tried in this order, the first found wins:
//   $WINEPREFIX                                        "$WINEPREFIX"
//   ~/.wine                                            "prefix Wine"
//   ~/Games/*                                          "prefix Lutris"
//   ~/.local/share/bottles/bottles/*                   "prefix Bottles"
//   ~/.var/app/com.usebottles.bottles/data/bottles/bottles/*
//                                                      "prefix Bottles" (Flatpak)
//   ~/.steam/steam/steamapps/compatdata/*/pfx          "prefix Steam Proton"
//   ~/.local/share/Steam/steamapps/compatdata/*/pfx    "prefix Steam Proton"
//   ~/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/*/pfx
//                                                      "prefix Steam Proton" (Flatpak)
//   LIBRARY/steamapps/compatdata/*/pfx                 "prefix Steam Proton"
// where each LIBRARY is an absolute folder that the libraryfolders.vdf in
// the steamapps folder of the three Steam folders above lists, in that order,
// other than those Steam folders themselves, each once, at most
// MAX_LIBRARIES_PER_LIST from one list.
// In each prefix the folder is drive_c/users/*/AppData/Local/FiveM/FiveM.app/data,
// "Public" left out. Entries of a listed folder are tried in byte order of
// their names. The places above are followed through links (~/.steam/steam
// is one by design). Below them each level, listed or named, must be a
// directory itself, not a link, but at the levels where players move a
// prefix to another disk and link it back: a prefix folder that a
// launcher's place lists (with Proton's pfx in it), and a prefix's drive_c.
// There a link is followed when the player made it, to a folder of the
// player's: the link is owned by the user who runs the program, and so is
// the folder it leads to (is_players_link). A link made by another user, or
// one to another user's folder, is not: that user would decide what lies
// where the run deletes. Nor is any link at the users level or below it:
// there Wine itself makes links, the player's own and to the player's
// folders (a user's Desktop, Documents and the like, into the home folder),
// which their owner does not tell from a player's move, and which would
// lead the search into the home. So below the places the search reaches
// only the player's own folders that the player linked in at those levels.
// The executable under Wine follows them as the Linux build does, but with
// the Windows engine, which cannot tell who made a link: then it follows no
// link below the places, not even the player's own (is_players_link).
// The library list must be a regular file itself, not a link.
// WINEPREFIX counts only as an absolute path, as Wine takes it; the home
// folder too. The folder found is given as `view` reaches it: below the
// place where it was found, each level is a name of its own, so its levels
// are its path's last levels.
std::optional<DataFolder> find_in_wine_prefixes(const WinePlaces& places, const UnixView& view = UnixView::system());

// find_in_wine_prefixes in the real places, in the Linux program and in the
// Windows program under Wine; always nothing on Windows itself.
std::optional<DataFolder> _folder_from_wine_prefixes();

}  // namespace tarvex
