#pragma once
// The one thing the program remembers across starts: the data folder the
// player chose by hand, in %APPDATA%\TarvexRPG\cache_cleaner.json.

#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// Full path of the setting file: under APPDATA, or the home directory when
// APPDATA is unset or empty. Nothing when neither can be found.
std::optional<std::string> _config_path();

// The saved data folder exactly as stored, or nothing when there is no usable
// setting (no file, not exactly one JSON object, no non-empty "data_path"
// text, or a folder that no longer exists). Never changes the file.
std::optional<std::string> load_saved_path();

// Remembers `path`. Written to a temporary file first and renamed over the
// old one, so a save that fails leaves the earlier setting whole. Failures
// are ignored.
void save_path(std::string_view path);

// The file's exact content for `path`: {"data_path": "..."} in ASCII, every
// character outside printable ASCII escaped as \uXXXX.
std::string setting_document(std::string_view path);

// The "data_path" text of a setting file's bytes, or nothing when they are
// not a valid setting (the folder is not looked at).
std::optional<std::string> parse_setting_document(std::string_view bytes);

}  // namespace tarvex
