#pragma once
// The engines that serve fs_ops.h's calls. The Linux engine (fs_walk_posix.h)
// is the Linux build's, and the Windows executable's under Wine on a Linux
// host whose kernel answers its calls (engine_choice in wine.h); the Windows
// engine (fs_walk_win.h) serves Windows and any other Wine. Each system's
// fs_ops file passes each call to the engine that holds the folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "fs_ops.h"
#include "os.h"

namespace tarvex::linux_engine {

// The folder at the Unix path `path`, through links; none when it cannot be
// opened or is no folder.
Fd open_folder(const std::string& path);
std::optional<FolderId> folder_id(int folder_fd);
// folder_id, is_plain_directory, read_regular_file and entry_names (os.h),
// and is_existing_directory (text.h), of the Unix path `path`. Only entry_names
// and read_regular_file open anything: the rest ask of the path alone.
std::optional<FolderId> folder_id(const std::string& path);
bool is_plain_directory(const std::string& path);
bool is_existing_directory(const std::string& path);
std::optional<std::string> read_regular_file(const std::string& path, std::size_t limit, AtLink link);
std::vector<std::string> entry_names(const std::string& path);
EntryAt entry_at(int folder_fd, std::string_view name);
bool is_link(int folder_fd, std::string_view name);
std::uint64_t folder_size(const OpenFolder& folder, std::string_view name, unsigned threads, std::stop_token stop);
DeleteResult delete_tree(const OpenFolder& folder, std::string_view name, unsigned threads);
// _force_remove for the entry at the Unix path `path`; errors name `shown`.
void force_remove(FsOp op, const std::string& path, const std::filesystem::path& shown);

}  // namespace tarvex::linux_engine

namespace tarvex::windows_engine {

// What the Windows engine holds of the folder at `path`; none when it cannot be opened or is no folder.
std::unique_ptr<OpenFolder::Held, OpenFolder::LetGo> hold_folder(const std::filesystem::path& path);
std::optional<FolderId> folder_id(const OpenFolder& folder);
EntryAt entry_at(const OpenFolder& folder, std::string_view name);
bool is_link(const OpenFolder& folder, std::string_view name);
std::uint64_t folder_size(const OpenFolder& folder, std::string_view name, unsigned threads, std::stop_token stop);
DeleteResult delete_tree(const OpenFolder& folder, std::string_view name, unsigned threads);
void force_remove(FsOp op, const std::filesystem::path& path);

}  // namespace tarvex::windows_engine
