// Path text from the folder chooser, the environment or the registry,
// normalised by both rule sets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    for (const auto style : {tarvex::PathStyle::windows, tarvex::PathStyle::posix}) {
        const std::string once = tarvex::normalise_path(path, style);
        if (once.empty()) std::abort();
        if (tarvex::normalise_path(once, style) != once) std::abort();  // a normal path stays as it is
        tarvex::parent_path(path, style);
        tarvex::join_path(path, {"FiveM.app", "data"}, style);
    }
    return 0;
}
