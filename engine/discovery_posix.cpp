// Discovery's POSIX side: the Wine places are the program's own, Unix paths
// are opened as they stand, and Steam's library list is read without
// following a link or waiting. There is no registry here.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "discovery.h"
#include "os.h"
#include "posix_fd.h"
#include "steam_library.h"
#include "text.h"

namespace tarvex {

WinePlaces WinePlaces::system() { return {environment("WINEPREFIX"), home_directory()}; }

std::optional<std::filesystem::path> unix_path_here(const std::string& unix_path) { return path_from_text(unix_path); }

std::optional<std::string> library_list(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        std::uint64_t(info.st_size) > MAX_LIBRARY_LIST_BYTES)
        return std::nullopt;
    auto text = read_up_to(fd.get(), MAX_LIBRARY_LIST_BYTES + 1);
    if (!text || text->size() > MAX_LIBRARY_LIST_BYTES) return std::nullopt;
    return text;
}

std::vector<std::optional<std::string>> registered_fivem_commands() { return {}; }

}  // namespace tarvex
