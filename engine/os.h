#pragma once
// The operating system's small pieces that the engine needs, written once for
// POSIX systems (os_posix.cpp) and once for Windows (os_win.cpp); CMake builds
// the one for the system at hand. Where the Linux engine does the program's
// Unix-side work (uses_linux_engine, wine.h), the looks at files and folders
// below (and is_existing_directory, text.h) are asked of the kernel, in the
// executable on the path's Unix path: a mount that stopped answering holds
// only the thread that asks, never Wine's server.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tarvex {

// The value of an environment variable as UTF-8, or nothing when it is unset or empty.
std::optional<std::string> environment(const char* name);

// The user's home folder: HOME, else the user's entry in the system's user
// list; on Windows USERPROFILE, else HOMEDRIVE followed by HOMEPATH. Nothing
// when none is found.
std::optional<std::string> home_directory();

// Writes `bytes` to a new file beside `target` and renames it over `target`.
// The temporary file is always one this save has just made, under a name no
// other file has: whatever stands at any other name (a FIFO that would block
// the open, a hard link to another of the user's files) is never opened.
// It is removed when the save fails.
bool replace_file(const std::filesystem::path& target, const std::string& bytes);

// Whether a read goes through a link that `path` names.
enum class AtLink {
    follow,
    refuse,  // the file must be the entry at `path` itself: not a link, nor on Windows any other reparse point
};

// The bytes of the file at `path`, or nothing unless it is a regular file of
// at most `limit` bytes, also when it grows past that while it is read.
// Nothing here can block: the type is checked before the file is opened, the
// open does not wait for a writer, and it is checked again on what was
// opened, in case the name changed meanwhile. Under Wine, which shows a Unix
// link to a file as the file, a refused link is told by where the file opened
// really lies.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                             AtLink link = AtLink::follow);

// The names of the entries of `folder`, in no order; none when it cannot be
// listed. Under Wine a Unix name may hold a backslash, which the Windows
// engine's listing leaves out (it would split the name into a path).
std::vector<std::filesystem::path> entry_names(const std::filesystem::path& folder);

// How many CPUs the threads that the calling thread starts may run on, at
// least 1: on Linux the calling thread's affinity set (which threads it
// starts inherit; taskset, a container's cpuset), on Windows the process's
// affinity mask. Fewer than the machine has when the process is confined.
unsigned usable_cpus();

// The system's own description of an error, without a trailing line end.
std::string system_message(std::error_code error);

// Whether `path` is a directory itself: not a link to one, nor on Windows any
// other reparse point (a junction; under Wine, a Unix link to a folder or a
// mount of another file system). Any failure means no.
bool is_plain_directory(const std::filesystem::path& path);

// A folder's identity on disk: its device and inode, or on Windows its
// volume's serial number and its file index. The same whichever spelling of
// its path or link reaches it; another folder's, once a path leads elsewhere.
struct FolderId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FolderId&) const = default;
};

// The identity of the folder at `folder`, through links; nothing when it
// cannot be read or is no folder.
std::optional<FolderId> folder_id(const std::filesystem::path& folder);

}  // namespace tarvex
