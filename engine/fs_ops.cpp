#include <cstdio>

#include "fs_ops.h"
#include "os.h"
#include "text.h"

namespace tarvex {

std::string human(std::uint64_t n) {
    constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
    char buf[64];
    // The unit is chosen on the exact count, so one byte below a threshold
    // reads "1024.0" in the lower unit.
    if (n >= GB)
        std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(n) / GB);
    else if (n >= MB)
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / MB);
    else if (n >= KB)
        std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / KB);
    else
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
    return buf;
}

std::string error_text(const std::filesystem::path& path, std::error_code error) {
    return path_text(path) + " -> " + system_message(error);
}

}  // namespace tarvex
