// The setting file's bytes, as a player's disk may hold them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto value = tarvex::parse_setting_document(bytes);
    if (value && (value->empty() || value->size() > bytes.size())) std::abort();
    return 0;
}
