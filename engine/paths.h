#pragma once
// Path text as Windows and POSIX systems read it, worked on as text only,
// without asking the file system; both rule sets run on any system.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "branding.h"

namespace tarvex {

enum class PathStyle { windows, posix };
inline constexpr PathStyle NATIVE_STYLE = IS_WINDOWS ? PathStyle::windows : PathStyle::posix;

// The path with the style's separator throughout, runs of separators folded,
// "." segments dropped, each ".." taking the segment before it away, and no
// trailing separator except right after a root. A Windows path keeps its
// drive ("C:") or network share ("\\server\share") in front.
std::string normalise_path(std::string_view path, PathStyle style = NATIVE_STYLE);

// `base` and `parts` joined by the style's separator, normalised.
std::string join_path(std::string_view base, std::initializer_list<std::string_view> parts,
                      PathStyle style = NATIVE_STYLE);

// Whether the path names the same place from any working folder: on Windows
// a drive with its root ("C:\") or a network or device path ("\\server\share",
// "\\?\C:\"), never "C:x" or "\x"; on POSIX systems one that starts with "/".
bool is_absolute_path(std::string_view path, PathStyle style = NATIVE_STYLE);

// The folder that holds the last component: "C:\x\FiveM.exe" gives "C:\x",
// "C:\FiveM.exe" gives "C:\", and a root gives itself.
std::string parent_path(std::string_view path, PathStyle style = NATIVE_STYLE);

// The executable of a registered "fivem://" command, as Windows would start
// it: trimmed, then the text inside the leading quotes or before the first
// space. Nothing when it is empty or not an absolute Windows path.
std::optional<std::string> executable_of_command(std::string_view command);

// Where FiveM's data folder may lie next to that executable, in the order to try.
std::vector<std::string> data_folder_candidates(std::string_view executable);

}  // namespace tarvex
