#pragma once
// The community's name, addresses and the program's identity, in one place
// (APP_VERSION comes with them from version.h, which CMake writes from
// project(VERSION)). The version resource of the Windows executable is
// generated from these too.

#include <string_view>

#include "version.h"

namespace tarvex {

inline constexpr std::string_view APP_NAME = "Tarvex RPG - Cache Cleaner";
inline constexpr std::string_view SERVER_NAME = "TARVEX RPG";
inline constexpr std::string_view SERVER_TAGLINE = "ROLEPLAY FARA LIMITE";
inline constexpr std::string_view WEBSITE_URL = "https://tarvex-rpg.ro";
inline constexpr std::string_view DISCORD_URL = "https://discord.gg/tarvexrpg";
inline constexpr std::string_view CONNECT_INFO = "connect play.tarvex-rpg.ro";

// The system this build is for. Portable code asks it with a plain `if`; what
// is written differently for each system lives in that system's own files.
#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

}  // namespace tarvex
