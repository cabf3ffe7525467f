#pragma once
// The one thing the program remembers across starts: the data folder the
// player chose by hand, in %APPDATA%\TarvexRPG\cache_cleaner.json.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// The longest path any system accepts: Windows' limit of 32,767 UTF-16 units.
// A longer "data_path" is no setting.
inline constexpr std::size_t MAX_PATH_UNITS = 32767;

// The largest setting file read. A path of MAX_PATH_UNITS characters, each
// escaped as \uXXXX, with the braces and the key, is under 197 KB; a larger
// file is no setting and is not read at all.
inline constexpr std::size_t MAX_SETTING_BYTES = 256 * 1024;

// Full path of the setting file: under APPDATA, or the home directory when
// APPDATA is unset or empty. Nothing when neither can be found.
std::optional<std::string> _config_path();

// The saved data folder exactly as stored, or nothing when there is no usable
// setting (no regular file of at most MAX_SETTING_BYTES, not exactly one JSON
// object, no non-empty "data_path" text of at most MAX_PATH_UNITS, a folder
// that is not absolute, or one that no longer exists). Never changes the file, and never waits:
// a FIFO or a device in the file's place is no setting.
std::optional<std::string> load_saved_path();

// Remembers `path`. Written to a temporary file first and renamed over the
// old one, so a save that fails leaves the earlier setting whole. The
// temporary file is always one the save has just made, under a name of its
// own (what stands at any other name is never opened), and it is removed
// when the save fails. Failures are ignored. A path whose text is not UTF-8 (a POSIX name of other bytes,
// a Windows name with an unpaired surrogate) cannot be written faithfully
// and is not saved.
void save_path(std::string_view path);

// The file's exact content for `path`: {"data_path": "..."} in ASCII, every
// character outside printable ASCII escaped as \uXXXX.
std::string setting_document(std::string_view path);

// The "data_path" text of a setting file's bytes, or nothing when they are
// not a valid setting or the text is longer than MAX_PATH_UNITS (the folder
// is not looked at).
std::optional<std::string> parse_setting_document(std::string_view bytes);

}  // namespace tarvex
