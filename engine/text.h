#pragma once
// Paths, environment variables and system messages as the UTF-8 text the
// rest of the program speaks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvex {

// The path's text as UTF-8 (on POSIX systems: its bytes unchanged).
std::string path_text(const std::filesystem::path& path);

// A path from UTF-8 text.
std::filesystem::path path_from_text(std::string_view text);

// The system's own description of an error, without a trailing line end.
std::string system_message(std::error_code error);

#ifdef _WIN32
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
#endif

// The value of an environment variable as UTF-8, or nothing when it is unset or empty.
std::optional<std::string> environment(const char* name);

// Whether `path` is an existing directory; a link to one counts, and any failure means no.
bool is_existing_directory(const std::filesystem::path& path);

// The same for a path given as UTF-8 text.
bool names_existing_directory(const std::string& path);

// The text with ASCII capitals made small; other bytes stay as they are.
std::string ascii_lower(std::string_view text);

}  // namespace tarvex
