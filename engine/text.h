#pragma once
// UTF-8, the text the rest of the program speaks, and paths as such text
// (each system's form in text_posix.cpp and text_win.cpp).

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvex {

// The path's text as UTF-8, for the engine to work on and to show. Nothing of
// the name is lost: on POSIX systems its bytes stay as they are, valid UTF-8
// or not; on Windows a surrogate without its partner keeps its own UTF-8
// form (WTF-8). So path_from_text(path_text(p)) is p again, and only text
// shown to the player turns what is not UTF-8 into U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A path from such text.
std::filesystem::path path_from_text(std::string_view text);

// One step through UTF-8 text: the code point whose sequence starts at
// text[at] and the sequence's length, or a length of 0 where no well-formed
// sequence starts (shortest forms only, nothing past U+10FFFF). A surrogate's
// three-byte form is decoded as it stands, for the caller to keep (WTF-8) or
// refuse.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 0;
};
Utf8Step decode_utf8(std::string_view text, std::size_t at);

// Whether the text is well-formed UTF-8 (no surrogate forms, nothing past U+10FFFF).
bool is_utf8(std::string_view text);

// Whether `path` is an existing directory; a link to one counts, and any
// failure means no. Asked of the path alone, never opened (os_posix.cpp, os_win.cpp).
bool is_existing_directory(const std::filesystem::path& path);

// The same for a path given as UTF-8 text.
bool names_existing_directory(const std::string& path);

// The text with ASCII capitals made small; other bytes stay as they are.
std::string ascii_lower(std::string_view text);

}  // namespace tarvex
