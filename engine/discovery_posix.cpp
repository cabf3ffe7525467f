// Discovery's POSIX side: the Wine places are the program's own, and Unix
// paths are opened as they stand. There is no registry here.

#include <sys/stat.h>
#include <unistd.h>

#include "discovery.h"
#include "os.h"
#include "text.h"

namespace tarvex {

WinePlaces WinePlaces::system() { return {environment("WINEPREFIX"), home_directory()}; }

std::optional<std::filesystem::path> unix_path_here(const std::string& unix_path) { return path_from_text(unix_path); }

std::vector<std::optional<std::string>> registered_fivem_commands() { return {}; }

bool is_players_link(const std::filesystem::path& path) {
    // The user whose rights the run deletes with.
    const uid_t user = ::geteuid();
    struct stat link {};
    struct stat folder {};
    return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid == user &&
           ::stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == user;
}

}  // namespace tarvex
