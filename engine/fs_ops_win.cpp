// fs_ops.h's calls on Windows: the Linux engine serves them under Wine where
// it does the program's Unix-side work (uses_linux_engine, wine.h), on the
// Unix path of the folder the player sees; the Windows engine everywhere else.
// Each call goes to the engine that holds its folder.

#include "fs_engines.h"
#include "text.h"
#include "wine.h"

namespace tarvex {

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
    if (uses_linux_engine()) {
        const auto unix_path = wine_unix_path(path);
        Fd fd = unix_path ? linux_engine::open_folder(*unix_path) : Fd();
        if (!fd) return std::nullopt;
        return OpenFolder(path, std::move(fd));
    }
    auto held = windows_engine::hold_folder(path);
    if (!held) return std::nullopt;
    return OpenFolder(path, held.release());
}

std::optional<FolderId> OpenFolder::id() const {
    return fd() >= 0 ? linux_engine::folder_id(fd()) : windows_engine::folder_id(*this);
}

EntryAt entry_at(const OpenFolder& folder, std::string_view name) {
    return folder.fd() >= 0 ? linux_engine::entry_at(folder.fd(), name) : windows_engine::entry_at(folder, name);
}

bool is_link(const OpenFolder& folder, std::string_view name) {
    return folder.fd() >= 0 ? linux_engine::is_link(folder.fd(), name) : windows_engine::is_link(folder, name);
}

std::uint64_t folder_size(const OpenFolder& folder, std::string_view name, unsigned threads, std::stop_token stop) {
    if (folder.fd() >= 0) return linux_engine::folder_size(folder, name, threads, std::move(stop));
    return windows_engine::folder_size(folder, name, threads, std::move(stop));
}

DeleteResult delete_tree(const OpenFolder& folder, std::string_view name, unsigned threads) {
    if (folder.fd() >= 0) return linux_engine::delete_tree(folder, name, threads);
    return windows_engine::delete_tree(folder, name, threads);
}

void _force_remove(FsOp op, const std::filesystem::path& path) {
    if (!uses_linux_engine()) return windows_engine::force_remove(op, path);
    const auto unix_path = wine_unix_path(path);
    if (!unix_path) throw std::system_error(kernel::error_code(kernel::err::NOENT), path_text(path));
    linux_engine::force_remove(op, *unix_path, path);
}

}  // namespace tarvex
