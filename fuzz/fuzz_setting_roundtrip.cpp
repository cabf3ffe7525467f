// What is written reads back to the same path: any UTF-8 text up to the
// longest path is written as a setting, then read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings.h"

namespace {

// Whether the bytes are well-formed UTF-8 (no surrogates, nothing past U+10FFFF, shortest forms only).
bool is_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        const unsigned char c = b(i);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((b(i + k) & 0xC0) != 0x80) return false;
        if (c == 0xE0 && b(i + 1) < 0xA0) return false;
        if (c == 0xED && b(i + 1) >= 0xA0) return false;
        if (c == 0xF0 && b(i + 1) < 0x90) return false;
        if (c == 0xF4 && b(i + 1) >= 0x90) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string document = tarvex::setting_document(path);
    for (unsigned char c : document)
        if (c < 0x20 || c > 0x7E) std::abort();  // ASCII only, and nothing unescaped
    const auto back = tarvex::parse_setting_document(document);
    if (path.empty() || !is_utf8(path)) {
        // Not text: whatever is written must not read back as this path.
        if (back && *back == path) std::abort();
        return 0;
    }
    std::size_t units = 0;
    for (unsigned char c : path) units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
    if (units > tarvex::MAX_PATH_UNITS) {
        if (back) std::abort();  // longer than any path: never a setting
        return 0;
    }
    if (document.size() > tarvex::MAX_SETTING_BYTES) std::abort();
    if (!back || *back != path) std::abort();
    return 0;
}
