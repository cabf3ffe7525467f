#include <cerrno>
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

namespace {

// The folder that holds `path`, opened, and the name of `path` in it.
struct Parent {
    std::optional<OpenFolder> folder;
    std::string name;
};
Parent parent_of(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return {};
    const std::filesystem::path parent = path.parent_path();
    return {OpenFolder::open(parent.empty() ? std::filesystem::path(".") : parent), path_text(name)};
}

}  // namespace

std::uint64_t folder_size(const std::filesystem::path& path, unsigned threads, std::stop_token stop) {
    const Parent parent = parent_of(path);
    return parent.folder ? folder_size(*parent.folder, parent.name, threads, std::move(stop)) : 0;
}

DeleteResult delete_tree(const std::filesystem::path& path, unsigned threads) {
    const Parent parent = parent_of(path);
    if (!parent.folder) {
        const std::error_code missing(ENOENT, std::generic_category());
        return {!std::filesystem::exists(path), {error_text(path, missing)}};
    }
    return delete_tree(*parent.folder, parent.name, threads);
}

std::string error_text(const std::filesystem::path& path, std::error_code error) {
    return path_text(path) + " -> " + system_message(error);
}

}  // namespace tarvex
