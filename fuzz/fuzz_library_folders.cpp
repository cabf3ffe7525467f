// Steam's libraryfolders.vdf, as a player's disk may hold it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "steam_library.h"

namespace {

// The list as Steam writes it, naming `paths` in order.
std::string written(const std::vector<std::string>& paths) {
    std::string text = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"";
        for (char c : paths[i]) {
            if (c == '\\' || c == '"') text += '\\';
            text += c;
        }
        text += "\"\n\t}\n";
    }
    return text + "}\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view vdf(reinterpret_cast<const char*>(data), size);
    const auto paths = tarvex::steam_library_paths(vdf);
    std::size_t total = 0;
    for (const std::string& path : paths) {
        if (path.empty() || path.find('\0') != std::string::npos) std::abort();
        total += path.size();
    }
    // Escapes only ever shorten the text.
    if (total > size) std::abort();
    // What was read, written as Steam writes it, reads back as itself.
    if (tarvex::steam_library_paths(written(paths)) != paths) std::abort();
    return 0;
}
