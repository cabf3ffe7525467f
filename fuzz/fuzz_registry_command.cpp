// The registered fivem:// command, as any program may have written it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "paths.h"

// Feeds arbitrary bytes through command parsing and then folder derivation, aborting when a result
// breaks a rule; a command that yields no executable ends the run as acceptable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view command(reinterpret_cast<const char*>(data), size);
    const auto executable = tarvex::executable_of_command(command);
    if (!executable) return 0;
    if (executable->empty() || executable->size() > command.size()) std::abort();
    const auto candidates = tarvex::data_folder_candidates(*executable);
    if (candidates.size() != 3) std::abort();
    // Windows rules are named outright, so the check is the same on any host: a candidate must
    // already be in normal form.
    for (const auto& candidate : candidates)
        if (tarvex::normalise_path(candidate, tarvex::PathStyle::windows) != candidate) std::abort();
    return 0;
}
