// fs_ops.h's calls on POSIX systems: the Linux engine serves them all.

#include "fs_engines.h"
#include "text.h"

namespace tarvex {

// The Windows engine's hold, which nothing here makes.
struct OpenFolder::Held {};
// Defined here, where Held is a complete type, because the header only declares it and deleting an
// incomplete type would be unsound.
void OpenFolder::LetGo::operator()(Held* held) const { delete held; }

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
    Fd fd = linux_engine::open_folder(path.native());
    // An OpenFolder is made only around a descriptor that opened, so the calls below pass fd() on
    // without checking it for -1.
    if (!fd) return std::nullopt;
    // This constructor leaves held_ null, so LetGo has nothing to delete and held() must not be
    // called on such a folder.
    return OpenFolder(path, std::move(fd));
}

std::optional<FolderId> OpenFolder::id() const { return linux_engine::folder_id(fd()); }

EntryAt entry_at(const OpenFolder& folder, std::string_view name) { return linux_engine::entry_at(folder.fd(), name); }

bool is_link(const OpenFolder& folder, std::string_view name) { return linux_engine::is_link(folder.fd(), name); }

std::uint64_t folder_size(const OpenFolder& folder, std::string_view name, unsigned threads, std::stop_token stop) {
    return linux_engine::folder_size(folder, name, threads, std::move(stop));
}

DeleteResult delete_tree(const OpenFolder& folder, std::string_view name, unsigned threads) {
    return linux_engine::delete_tree(folder, name, threads);
}

// The engine takes the path to act on and the caller's own path separately, since under Wine the
// two differ; here both are the same.
void _force_remove(FsOp op, const std::filesystem::path& path) { linux_engine::force_remove(op, path.native(), path); }

}  // namespace tarvex
