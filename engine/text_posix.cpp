// Paths as text on POSIX systems: a name's bytes are its text.

#include "text.h"

namespace tarvex {

std::string path_text(const std::filesystem::path& path) { return path.native(); }
std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace tarvex
