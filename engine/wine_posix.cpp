// There is no Wine underneath a POSIX program.

#include "wine.h"

namespace tarvex {

bool under_wine() { return false; }
bool uses_linux_engine() { return true; }
std::optional<std::filesystem::path> wine_dos_path(std::string_view) { return std::nullopt; }
std::optional<std::string> wine_unix_path(const std::filesystem::path&) { return std::nullopt; }
std::optional<std::string> wine_unix_home() { return std::nullopt; }

}  // namespace tarvex
