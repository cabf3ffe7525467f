// tasklist's output, as whatever program answers in its place may print it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "process_control.h"

// Reads the same input first as a whole listing, then as a single line, and aborts when a returned
// name breaks a rule.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const auto names = tarvex::fivem_processes_in(output);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!tarvex::is_fivem_image(names[i]) || names[i].empty()) std::abort();
        // Searches only the names before this one, so a duplicate aborts at its second appearance;
        // at i = 0 the range is empty and passes.
        if (std::find(names.begin(), names.begin() + std::ptrdiff_t(i), names[i]) != names.begin() + std::ptrdiff_t(i))
            std::abort();
        // The match is byte for byte, so a name changed in case would abort.
        if (output.find(names[i]) == std::string_view::npos) std::abort();
    }
    const std::string line = tarvex::tasklist_image_name(output);
    if (line.size() > output.size()) std::abort();
    return 0;
}
