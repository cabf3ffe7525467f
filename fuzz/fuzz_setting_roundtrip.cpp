// What is written reads back to the same path: any UTF-8 text up to the
// longest path is written as a setting, then read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string document = tarvex::setting_document(path);
    for (unsigned char c : document)
        if (c < 0x20 || c > 0x7E) std::abort();  // ASCII only, and nothing unescaped
    const auto back = tarvex::parse_setting_document(document);
    if (path.empty() || !tarvex::is_utf8(path)) {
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
