// Discovery's POSIX side: Steam's library list, read without following a
// link or waiting. There is no registry here.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "discovery.h"
#include "posix_fd.h"
#include "steam_library.h"

namespace tarvex {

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
