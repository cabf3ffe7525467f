#pragma once
// Steam's list of its game libraries (steamapps/libraryfolders.vdf), which
// tells where libraries on other disks are.

#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// The largest library list read; Steam's own is a few kilobytes.
inline constexpr std::size_t MAX_LIBRARY_LIST_BYTES = 1024 * 1024;

// The folders a libraryfolders.vdf names, in its order: under its top block
// "libraryfolders" (any case), each numbered entry's "path" ("1" { "path"
// "/mnt/games/SteamLibrary" ... }), or, in the older form, the numbered
// entry's own text ("1" "/mnt/games/SteamLibrary"). Text in quotes reads the
// escapes \\, \", \n and \t; "//" starts a comment. A name with a NUL byte is
// left out; so is all that follows a fault in the text (a block left open, a
// brace out of place, an unclosed quote).
std::vector<std::string> steam_library_paths(std::string_view vdf);

}  // namespace tarvex
