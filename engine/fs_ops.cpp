#include <cerrno>
#include <charconv>
#include <string_view>

#include "fs_ops.h"
#include "os.h"
#include "text.h"
#include "walk.h"

namespace tarvex {

namespace {

// `bytes` in `unit`s with `decimals` digits after the point, then `name`.
// std::to_chars writes the same digits whatever the C library's locale,
// which Qt sets from the desktop's on Unix: "4.5 MB" on every system, never
// "4,5 MB"; it rounds correctly, as printf does.
std::string in_unit(std::uint64_t bytes, std::uint64_t unit, int decimals, std::string_view name) {
    char buf[64];
    const double value = static_cast<double>(bytes) / static_cast<double>(unit);
    char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals).ptr;
    return std::string(buf, end).append(name);
}

}  // namespace

std::uint64_t walk_activity() { return walk_activity_count.load(std::memory_order_relaxed); }

std::string human(std::uint64_t n) {
    constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
    // The unit is chosen on the exact count, so one byte below a threshold
    // reads "1024.0" in the lower unit.
    if (n >= GB) return in_unit(n, GB, 2, " GB");
    if (n >= MB) return in_unit(n, MB, 1, " MB");
    if (n >= KB) return in_unit(n, KB, 1, " KB");
    return std::to_string(n) + " B";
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
