// Paths as text on Windows, and the conversions between UTF-8 and UTF-16.

#include "text.h"
#include "text_win.h"

namespace tarvex {

// Windows names are UTF-16 that need not be valid: NTFS allows a surrogate
// without its partner. Text here is UTF-8 extended to carry such a unit as its
// own three-byte form (WTF-8), so a name goes to text and back unchanged;
// valid UTF-16 gives plain UTF-8. Windows has no conversion that keeps them
// (its UTF-8 code page turns them into U+FFFD), hence this one.
std::wstring widen(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [cp, length] = decode_utf8(utf8, i);
        if (length == 0) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        i += length;
        if (cp >= 0x10000) {
            out += wchar_t(0xD800 + ((cp - 0x10000) >> 10));
            out += wchar_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += wchar_t(cp);
        }
    }
    return out;
}

std::string narrow(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = static_cast<char16_t>(wide[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(wide[++i]) - 0xDC00);
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string path_text(const std::filesystem::path& path) { return narrow(path.native()); }
std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(widen(text)); }

}  // namespace tarvex
