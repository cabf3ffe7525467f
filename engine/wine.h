#pragma once
// What Wine offers a Windows program besides the Windows API: most Linux
// players run the Windows executable inside the Wine prefix of their launcher,
// and from there the program can still reach the Linux side (its /proc, the
// player's home folder and other prefixes) through Wine's own calls.
// Written for Windows in wine_win.cpp; elsewhere (wine_posix.cpp) there is no
// Wine underneath, and each call says so.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// Whether the program runs under Wine (found once, from ntdll's own export).
bool under_wine();

// The path by which this program opens the Unix path `unix_path` (absolute):
// its drive form ("Z:\home\...") where a drive of the prefix leads there, else
// Wine's own form for the Unix side ("\\?\unix\home\..."). Nothing when not
// under Wine or when Wine cannot convert it.
std::optional<std::filesystem::path> wine_dos_path(std::string_view unix_path);

// The Unix path that the path `path` of this program names, as Wine resolves
// it; nothing when not under Wine or when it cannot be converted.
std::optional<std::string> wine_unix_path(const std::filesystem::path& path);

// The player's Unix home folder, as Wine gives it to Windows programs
// (WINEHOMEDIR), as a Unix path; nothing when not under Wine.
std::optional<std::string> wine_unix_home();

}  // namespace tarvex
