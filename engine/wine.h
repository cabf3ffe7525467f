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

// Whether the program's work on the Unix side (measuring and deleting,
// FiveM's processes, the run lock, discovery's looks at Unix places) is done
// by the Linux engine, through the kernel's own calls (linux_calls.h). In
// the Linux build always; in the Windows executable under Wine on a Linux
// x86-64 host whose kernel answers the calls itself (a Wine that traps them
// answers otherwise), unless TARVEX_WINDOWS_ENGINE is 1, which the tests set
// to keep the Windows engine tested under Wine too. Decided once, on first
// use: Wine first, then the host, then the kernel; on Windows no call of the
// kernel is ever made.
bool uses_linux_engine();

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
