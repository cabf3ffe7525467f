/*
 * Decodes UTF-8 one sequence at a time; is_utf8 steps by the decoded lengths and itself refuses
 * the surrogates that decode_utf8 lets through.
 */
#include "text.h"

#include <system_error>

namespace tarvex {

bool names_existing_directory(const std::string& path) { return is_existing_directory(path_from_text(path)); }

// `at` must be below text.size(), since the lead byte is read unchecked.
Utf8Step decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    // C0 and C1 could start only overlong forms, F5 and above only values past U+10FFFF.
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) return {};
    // The mask keeps the lead's payload bits: for E2 82 AC it is 0x0F, and cp grows from 0x2 to
    // 0x82 to 0x20AC.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (byte(at + k) & 0x3F);
    }
    // Two-byte forms need no check here: the lowest lead, C2, already gives 0x80.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return {};
    return {cp, length};
}

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, length] = decode_utf8(text, i);
        if (length == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

}  // namespace tarvex
