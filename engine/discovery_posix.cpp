// Discovery's POSIX side: the Wine places are the program's own, and Unix
// paths are opened as they stand. There is no registry here.

#include "discovery.h"
#include "os.h"
#include "text.h"

namespace tarvex {

WinePlaces WinePlaces::system() { return {environment("WINEPREFIX"), home_directory()}; }

std::optional<std::filesystem::path> unix_path_here(const std::string& unix_path) { return path_from_text(unix_path); }

std::vector<std::optional<std::string>> registered_fivem_commands() { return {}; }

bool is_players_link(const std::filesystem::path& path) { return is_players_link_at(path.native()); }

}  // namespace tarvex
