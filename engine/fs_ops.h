#pragma once
// Measuring and removing a cache folder.
//
// None of these follows a symbolic link, and on Windows none enters a
// junction or any other reparse point: a link inside a tree counts nothing,
// whatever it points at (removing it frees nothing), and is removed as a
// link. A path that is itself a link is measured as 0 bytes and left where
// it is, named in delete_tree's errors as left on purpose: a cache folder that
// is a link is how players move FiveM's cache to another disk, and removing
// the link would undo that move and free nothing. So nothing outside the
// cache is ever counted or touched. On POSIX systems and under Wine no walk
// enters a directory on another mount than the cache folder's own (another
// file system, or a bind mount of the same one); delete_tree names such a
// directory in its errors. A cache folder that is itself a mount point (a RAM
// disk, or a cache bind-mounted from another disk) cannot go while it is
// mounted: delete_tree empties it, and then counts it as gone.
//
// The executable under Wine on a Linux x86-64 host serves these calls with
// the Linux build's own engine, through the kernel's calls (fs_engines.h,
// uses_linux_engine in wine.h): there they behave as in the Linux build,
// deleting relative to the folders they hold, and nothing below applies.
//
// Under Wine where the Windows engine serves them (TARVEX_WINDOWS_ENGINE=1,
// or a Wine that answers the kernel's calls itself): Wine opens a Unix
// symbolic link's target whatever it is asked, so that a delete through the
// handle removes the target, and a link in the tree counts nothing and stays
// where it is too, named in delete_tree's errors as left on purpose. A listed
// name that is not one component stays as well, named: Wine lists a Unix
// name that holds a backslash as it is. What that engine cannot close under
// Wine, a delete that Wine carries out by a path, and what the walk does
// about it, are on docs/design.md ("The delete Wine carries out by a path").

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#include "os.h"
#include "posix_fd.h"

namespace tarvex {

// A folder held open, so that what lies in it is measured and deleted by name
// in the folder that was opened: a folder renamed or replaced above it
// meanwhile, or a link put in the place of one, changes nothing of what a walk
// reaches. A cleaning run holds the data folder so from its check to its last
// delete.
class OpenFolder {
public:
    // The folder at `path`, through links; nothing when it cannot be opened or is no folder.
    static std::optional<OpenFolder> open(const std::filesystem::path& path);

    // The path it was opened by, for what error texts show.
    const std::filesystem::path& path() const { return path_; }
    // The identity of the folder held (as folder_id gives it for a path).
    std::optional<FolderId> id() const;

    // What the Windows engine holds of it (fs_walk_win.h).
    struct Held;
    struct LetGo {
        void operator()(Held* held) const;
    };
    const Held& held() const { return *held_; }
    // What the Linux engine holds of it: the folder's descriptor; -1 when
    // the Windows engine holds it.
    int fd() const { return fd_.get(); }

private:
    OpenFolder(std::filesystem::path path, Held* held) : path_(std::move(path)), held_(held) {}
    OpenFolder(std::filesystem::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::filesystem::path path_;
    std::unique_ptr<Held, LetGo> held_;
    Fd fd_;
};

// What stands at `name` in `folder`: nothing, a directory (a link to one
// counts, as the cleaning run has always taken it), or something else.
enum class EntryAt { nothing, directory, other };
EntryAt entry_at(const OpenFolder& folder, std::string_view name);

// Total size in bytes of all files below `path`; whatever cannot be read counts 0.
// `threads` 0 means two per CPU the process may use. Once `stop` is requested the walk reads no
// further and returns soon with what it has counted, which is then too small.
std::uint64_t folder_size(const std::filesystem::path& path, unsigned threads = 0, std::stop_token stop = {});
// The same for the entry `name` of a folder held open.
std::uint64_t folder_size(const OpenFolder& folder, std::string_view name, unsigned threads = 0,
                          std::stop_token stop = {});

// A count of the work that the tree walks of this process have done so far,
// raised as they list and remove entries: whoever waits for a walk tells one
// that goes slowly, which raises it, from one held by a file system that
// stopped answering, which does not. Only its changes mean anything.
std::uint64_t walk_activity();

// a + b, or the largest count when the sum does not fit: sparse files can
// claim sizes whose sum wraps.
constexpr std::uint64_t add_sizes(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// "1.50 GB", "4.5 MB", "1.0 KB", "512 B" (1 KB = 1024 bytes).
std::string human(std::uint64_t bytes);

inline constexpr std::size_t MAX_DELETE_ERRORS = 15;

struct DeleteResult {
    bool gone = false;                // nothing exists at the path any more (below it, for a mount point)
    std::vector<std::string> errors;  // "path -> reason", in order, at most 15
    // How many of `errors` name a link left where it is on purpose (see
    // above), each with a reason that says so: trying again changes nothing
    // of those.
    std::size_t on_purpose = 0;
    // Whether, past the 15th error, something stays unnamed for another reason.
    bool more_unnamed = false;

    // Whether all that stays was left on purpose: a delete tried again would remove nothing more.
    bool only_on_purpose() const { return !gone && on_purpose > 0 && on_purpose == errors.size() && !more_unnamed; }
};

// The reason of an error that names a link left on purpose: the path that is
// itself one, and under Wine a link in the tree.
inline constexpr std::string_view KEPT_LINK = "link lasat pe loc intentionat (duce in alt loc; nu curat ce e acolo)";
inline constexpr std::string_view KEPT_WINE_LINK =
    "link lasat pe loc intentionat (sub Wine nu il pot sterge fara sa ating ce e la capatul lui)";

// Whether `name` in `folder` is a link, which delete_tree leaves where it is:
// a symbolic link; on Windows a junction or any other reparse point; under
// Wine, under the Windows engine, a Unix link as its walk tells it (fs_walk_win.h).
bool is_link(const OpenFolder& folder, std::string_view name);

// Removes the tree at `path` as completely as it can: a recursive delete that
// repairs what blocks it as it goes (the repair _force_remove makes), then, if
// that stops, a pass that removes file by file what it still can and records
// what it cannot.
// Until the 15th error, every entry left is named by an error, or lies in a
// folder named by one (a folder that cannot be listed, say), or holds one.
DeleteResult delete_tree(const std::filesystem::path& path, unsigned threads = 0);
// The same for the entry `name` of a folder held open: the folder itself is
// never changed (it lies outside what is removed), and `name` is looked up in
// it, never by a path from the root.
DeleteResult delete_tree(const OpenFolder& folder, std::string_view name, unsigned threads = 0);

// A step of removing a tree that a permission or an attribute can block.
enum class FsOp { list_dir, remove_file, remove_dir };

// The repair of a step that failed, for the entry at `path`: mends what `op`
// lacked and repeats the step once. Throws std::system_error when the repair
// or the repeat fails. On POSIX systems removing an entry needs write and
// search permission on the folder that holds it, so remove_file and remove_dir
// give that folder those owner bits, and list_dir gives the folder at `path`
// owner read, write and search; only to a real folder (never through a link)
// that the user owns, on the mount of the folder that holds `path`. No entry's
// own mode is changed to remove it. On Windows it clears `path`'s read-only
// attribute, never through a link and never of a file with other hard links,
// which share the attribute, and repeats the step through a handle of its own.
//
// delete_tree's walks do not call it. Where a step fails they make the same
// repair with the same code (force_remove_at on POSIX, clear_read_only on
// Windows), but on the folder they hold open or on the entry's own handle, by
// path only for the folder they start from: nothing renamed or replaced
// meanwhile is changed in its place, and a repair that fails stops the
// recursive delete, or leaves its entry named by the file-by-file pass,
// without an exception. It stays as the repair's one way in by path, through
// which the tests check its rules (the folder's bits, never the entry's; never
// through a link; never an attribute that a hard link shares) without making
// a walk fail at one given step.
void _force_remove(FsOp op, const std::filesystem::path& path);

// "path -> reason", the reason being the system's own text for `error`.
std::string error_text(const std::filesystem::path& path, std::error_code error);

}  // namespace tarvex
