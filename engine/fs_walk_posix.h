#pragma once
// Measuring and removing trees on POSIX systems: what opening (fs_open_posix.cpp),
// measuring (fs_size_posix.cpp) and deleting (fs_delete_posix.cpp) share.
//
// Directories are opened relative to their parent with O_NOFOLLOW, so a
// symbolic link is never entered, and read in 64 KiB batches. Files are sized
// with one fstatat each and removed with unlinkat, relative to their
// directory; no path is built for an entry unless an error has to name it.
//
// A walk stays on the mount of the folder it starts from: a directory on
// another mount (another file system, or a bind mount of the same one) is
// neither measured nor entered nor changed. No walk recurses on the call
// stack: each thread keeps the chain of directories from where it started
// down to where it works, and only the first and the deepest OPEN_WINDOW of
// them hold a descriptor. Going back up, a directory is re-opened through
// ".." of the one below (or by name from the nearest ancestor still open)
// and must be the same directory (device and inode) as before, so a
// directory swapped meanwhile is never followed.
//
// Removing an entry needs write and search permission on its folder, not on
// the entry, so no entry's mode is ever changed to remove it: a hard link
// shares its mode with a file outside the cache. When a step fails for want
// of permission, the repair gives the folder that lacks it the owner's bits
// it needs, and only a real folder of the user's own, on the walk's mount.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "branding.h"
#include "fs_engines.h"
#include "fs_ops.h"
#include "linux_calls.h"
#include "posix_fd.h"
#include "safety_checks.h"
#include "walk.h"
#include "walk_seams.h"

namespace tarvex::linux_engine {
namespace fs_walk {

// How every directory of a walk is opened: never through a link.
inline int dir_flags() {
    return kernel::o::RDONLY | kernel::o::DIRECTORY | kernel::o::CLOEXEC |
           (made(Check::no_follow) ? kernel::o::NOFOLLOW : 0);
}
// Directories on a thread's way down that keep their descriptor open.
inline constexpr std::size_t OPEN_WINDOW = 16;
// What one thread holds at most: the window, where it started, and two while moving.
inline constexpr std::size_t FDS_PER_THREAD = OPEN_WINDOW + 3;

// Error texts name entries by the path the player sees: in the Windows
// executable its Windows form.
inline constexpr char SHOWN_SEPARATOR = IS_WINDOWS ? '\\' : '/';
// `name` below the folder whose shown path is `path`.
inline void append_shown(std::string& path, std::string_view name) {
    if (!path.ends_with(SHOWN_SEPARATOR)) path += SHOWN_SEPARATOR;
    path += name;
}

inline std::error_code last_error() { return kernel::last_error(); }

// ---- identity and mounts --------------------------------------------------------

struct DirId {
    kernel::dev_t dev = 0;
    kernel::ino_t ino = 0;
    bool operator==(const DirId&) const = default;
};

// The mount an entry lies on. A bind mount of the same file system keeps the
// device, so the mount's id decides where the system tells it (Linux 5.8 and
// later); elsewhere the device alone does.
struct MountId {
    kernel::dev_t dev = 0;
    std::uint64_t id = 0;
    bool has_id = false;
};

inline bool same_mount(const MountId& a, const MountId& b) {
    return a.dev == b.dev && (!a.has_id || !b.has_id || a.id == b.id);
}

struct Identity {
    DirId dir;
    MountId mount;
    kernel::uid_t uid = 0;
    kernel::mode_t mode = 0;
};

// Identity of `name` in `dir_fd` (of `dir_fd` itself with AT_EMPTY_PATH and
// ""), never through a link; false, the reason in kernel::error(), when it cannot be read.
bool identify(int dir_fd, const char* name, int flags, Identity& out);

bool is_dir_id(int fd, const DirId& id);

// Opens the subdirectory `name` of `dir_fd` if it lies on `home`'s mount.
// Returns 0, EXDEV for a directory on another mount, or the errno of the open.
int open_subfolder(int dir_fd, const char* name, const MountId& home, Fd& fd, DirId& id);

// ---- the repair ---------------------------------------------------------------

// The repair of a failed step, relative to the folder `dir_fd`, then the step
// once more. Removing an entry needs write and search permission on the folder
// that holds it; listing a folder needs read, write (for what follows) and
// search permission on it, and search permission on the folder holding it.
// `home` is the walk's mount: a folder on another is never changed, nor
// `dir_fd` when it is `outside` what is removed (the folder holding the
// walk's start). Returns 0 or the errno of the repair or of the repeated
// step; for list_dir, `opened` and `opened_id` receive the folder.
enum class Holder { in_tree, outside };
int force_remove_at(FsOp op, int dir_fd, const char* name, const MountId& home, Fd* opened = nullptr,
                    DirId* opened_id = nullptr, Holder holder = Holder::in_tree);

// ---- the walks' common ground -------------------------------------------------

enum class Kind { dir, dir_link, other, mount };

// Kind of an entry without following a link; a link is `other` here.
Kind plain_kind(int dir_fd, const char* name, unsigned char d_type);

// Kind of an entry where a link to a directory counts as `dir_link`.
Kind link_kind(int dir_fd, const char* name, unsigned char d_type);

// Calls `each(name, d_type)` for every entry of the directory but "." and "..".
// Returns 0, or the errno of a read that failed part-way.
template <class Each>
int for_each_entry(int dir_fd, char* batch, Each&& each) {
    for (;;) {
        const long n = kernel::getdents64(dir_fd, batch, BATCH_BYTES);
        if (n == 0) return 0;
        if (n < 0) return kernel::error();
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const kernel::Dirent64*>(batch + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (!each(name, entry->d_type)) return 0;
        }
    }
}

bool is_link_at(int dir_fd, const char* name);

// Whether anything stands at `name` in `dir_fd`, link or not; true also when
// that cannot be told.
bool exists_at(int dir_fd, const char* name);

// Threads for a walk: as asked (by default in the executable one per CPU it
// may use, not two), but no more than half the process's descriptors can serve.
unsigned walk_threads(unsigned requested);

// The chain of directories from where a thread started down to where it
// works, deepest last. A frame has at least `fd`, `id` and `name` (its name
// in the frame above). The first frame and the deepest OPEN_WINDOW keep
// their descriptor; the others get it back when the walk returns to them.
template <class Frame>
class Descent {
public:
    Descent() = default;
    Descent(const Descent&) = delete;
    Descent& operator=(const Descent&) = delete;
    // Deepest first, so that nothing a frame holds is released inside another's release.
    ~Descent() {
        while (!frames_.empty()) frames_.pop_back();
    }

    bool empty() const { return frames_.empty(); }
    Frame& back() { return frames_.back(); }

    void push(Frame&& frame) {
        frames_.push_back(std::move(frame));
        if (frames_.size() > OPEN_WINDOW + 1) frames_[frames_.size() - 1 - OPEN_WINDOW].fd.reset();
    }

    Frame pop() {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        return frame;
    }

    // Gives the deepest frame its descriptor back, through ".." of `below`
    // (the descriptor of the frame just popped, or -1), else by name from the
    // nearest frame above that holds one. False when the directory found is
    // not the one that was there.
    // `left` is the name of the directory being left, for the walk's seams.
    bool reopen_back(int below, std::string_view left) {
        Frame& frame = frames_.back();
        if (frame.fd) return true;
        seams::reached(seams::Moment::climb, left);
        if (below >= 0) {
            Fd up(kernel::openat(below, "..", dir_flags()));
            if (up) seams::reached(seams::Moment::opened, "..");
            if (up && checked(Check::climb_dotdot, is_dir_id(up.get(), frame.id))) {
                frame.fd = std::move(up);
                return true;
            }
        }
        std::size_t held = frames_.size() - 1;
        while (held > 0 && !frames_[held].fd) --held;
        if (!frames_[held].fd) return false;
        Fd fd;
        int at = frames_[held].fd.get();
        for (std::size_t i = held + 1; i < frames_.size(); ++i) {
            Fd next(kernel::openat(at, frames_[i].name.c_str(), dir_flags()));
            if (next) seams::reached(seams::Moment::opened, frames_[i].name);
            if (!next || !checked(Check::reopen_by_name, is_dir_id(next.get(), frames_[i].id))) return false;
            fd = std::move(next);
            at = fd.get();
        }
        frame.fd = std::move(fd);
        return true;
    }

private:
    std::vector<Frame> frames_;
};

// A directory on a thread's descent: what Descent needs, and how far the walk
// has come through its subdirectories once it has listed it.
struct DirFrame {
    DirFrame(Fd fd_, DirId id_, std::string name_) : fd(std::move(fd_)), id(id_), name(std::move(name_)) {}
    Fd fd;
    DirId id;
    std::string name;
    std::vector<std::string> subdirs;
    std::size_t next = 0;
    bool listed = false;
};

}  // namespace fs_walk
}  // namespace tarvex::linux_engine
