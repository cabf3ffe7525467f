// Measuring and removing trees on POSIX systems.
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

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "fs_ops.h"
#include "os.h"
#include "posix_fd.h"
#include "text.h"
#include "walk.h"

namespace tarvex {
namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Directories on a thread's way down that keep their descriptor open.
constexpr std::size_t OPEN_WINDOW = 16;
// What one thread holds at most: the window, where it started, and two while moving.
constexpr std::size_t FDS_PER_THREAD = OPEN_WINDOW + 3;

std::error_code last_error() { return {errno, std::system_category()}; }

// ---- identity and mounts --------------------------------------------------------

struct DirId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const DirId&) const = default;
};

// The mount an entry lies on. A bind mount of the same file system keeps the
// device, so the mount's id decides where the system tells it (Linux 5.8 and
// later); elsewhere the device alone does.
struct MountId {
    dev_t dev = 0;
    std::uint64_t id = 0;
    bool has_id = false;
};

bool same_mount(const MountId& a, const MountId& b) {
    return a.dev == b.dev && (!a.has_id || !b.has_id || a.id == b.id);
}

struct Identity {
    DirId dir;
    MountId mount;
    uid_t uid = 0;
    mode_t mode = 0;
};

// Identity of `name` in `dir_fd` (of `dir_fd` itself with AT_EMPTY_PATH and
// ""), never through a link; false with errno set when it cannot be read.
bool identify(int dir_fd, const char* name, int flags, Identity& out) {
    flags |= AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    struct statx sx;
    if (::statx(dir_fd, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID, &sx) == 0) {
        const dev_t dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        out = {{dev, sx.stx_ino}, {dev, sx.stx_mnt_id, (sx.stx_mask & STATX_MNT_ID) != 0}, sx.stx_uid, sx.stx_mode};
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st;
    if (::fstatat(dir_fd, name, &st, flags) != 0) return false;
    out = {{st.st_dev, st.st_ino}, {st.st_dev, 0, false}, st.st_uid, st.st_mode};
    return true;
}

bool is_dir_id(int fd, const DirId& id) {
    Identity now;
    return identify(fd, "", AT_EMPTY_PATH, now) && now.dir == id;
}

// Opens the subdirectory `name` of `dir_fd` if it lies on `home`'s mount.
// Returns 0, EXDEV for a directory on another mount, or the errno of the open.
int enter(int dir_fd, const char* name, const MountId& home, Fd& fd, DirId& id) {
    Fd opened(::openat(dir_fd, name, DIR_FLAGS));
    if (!opened) return errno;
    Identity found;
    if (!identify(opened.get(), "", AT_EMPTY_PATH, found)) return errno;
    if (!same_mount(found.mount, home)) return EXDEV;
    fd = std::move(opened);
    id = found.dir;
    return 0;
}

// ---- the repair ---------------------------------------------------------------

// Adds the owner permission `bits` to a folder that lacks them, if it is a
// real folder of the user's own. Returns 0 (also when there is nothing this
// may or need do) or the errno of the change.
int grant(const Identity& folder, int dir_fd, const char* name, mode_t bits) {
    if (!S_ISDIR(folder.mode) || folder.uid != ::geteuid() || (folder.mode & bits) == bits) return 0;
    const mode_t mode = (folder.mode & 07777) | bits;
    const int result = *name ? ::fchmodat(dir_fd, name, mode, AT_SYMLINK_NOFOLLOW) : ::fchmod(dir_fd, mode);
    return result == 0 ? 0 : errno;
}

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
                    DirId* opened_id = nullptr, Holder holder = Holder::in_tree) {
    // Each step needs write and search permission on the folder holding the entry.
    Identity folder;
    int error = 0;
    if (holder == Holder::in_tree && identify(dir_fd, "", AT_EMPTY_PATH, folder) && same_mount(folder.mount, home))
        error = grant(folder, dir_fd, "", S_IWUSR | S_IXUSR);
    if (error != 0) return error;
    switch (op) {
        case FsOp::remove_file:
        case FsOp::remove_dir:
            return ::unlinkat(dir_fd, name, op == FsOp::remove_dir ? AT_REMOVEDIR : 0) == 0 ? 0 : errno;
        case FsOp::list_dir: {
            if (identify(dir_fd, name, 0, folder) && same_mount(folder.mount, home))
                error = grant(folder, dir_fd, name, S_IRWXU);
            if (error != 0) return error;
            Fd fd;
            DirId id;
            error = enter(dir_fd, name, home, fd, id);
            if (error == 0 && opened) *opened = std::move(fd);
            if (error == 0 && opened_id) *opened_id = id;
            return error;
        }
    }
    return EINVAL;
}

// ---- the walks' common ground -------------------------------------------------

enum class Kind { dir, dir_link, other, mount };

// Kind of an entry without following a link; a link is `other` here.
Kind plain_kind(int dir_fd, const char* name, unsigned char d_type) {
    if (d_type == DT_DIR) return Kind::dir;
    if (d_type != DT_UNKNOWN) return Kind::other;
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return Kind::dir;
    return Kind::other;
}

// Kind of an entry where a link to a directory counts as `dir_link`.
Kind link_kind(int dir_fd, const char* name, unsigned char d_type) {
    if (d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::other;
        if (S_ISDIR(st.st_mode)) return Kind::dir;
        if (!S_ISLNK(st.st_mode)) return Kind::other;
        d_type = DT_LNK;
    }
    if (d_type == DT_DIR) return Kind::dir;
    if (d_type != DT_LNK) return Kind::other;
    struct stat target;
    return ::fstatat(dir_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode) ? Kind::dir_link : Kind::other;
}

// Calls `each(name, d_type)` for every entry of the directory but "." and "..".
// Returns 0, or the errno of a read that failed part-way.
template <class Each>
int for_each_entry(int dir_fd, char* batch, Each&& each) {
    for (;;) {
        const ssize_t n = ::getdents64(dir_fd, batch, BATCH_BYTES);
        if (n == 0) return 0;
        if (n < 0) return errno;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(batch + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (!each(name, entry->d_type)) return 0;
        }
    }
}

bool is_link_at(int dir_fd, const char* name) {
    struct stat st;
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Threads for a walk: as asked, but no more than half the process's
// descriptors can serve.
unsigned walk_threads(unsigned requested) {
    const unsigned threads = default_threads(requested);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return threads;
    const rlim_t half = limit.rlim_cur / 2;
    const rlim_t fit = half > POOL_LIMIT ? (half - POOL_LIMIT) / FDS_PER_THREAD : 0;
    return unsigned(std::clamp<rlim_t>(fit, 1, threads));
}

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
    bool reopen_back(int below) {
        Frame& frame = frames_.back();
        if (frame.fd) return true;
        if (below >= 0) {
            Fd up(::openat(below, "..", DIR_FLAGS));
            if (up && is_dir_id(up.get(), frame.id)) {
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
            Fd next(::openat(at, frames_[i].name.c_str(), DIR_FLAGS));
            if (!next || !is_dir_id(next.get(), frames_[i].id)) return false;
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

// ---- folder_size --------------------------------------------------------------

struct SizeItem {
    Fd fd;
    DirId id;
};

struct SizeWalk {
    WorkPool<SizeItem> pool{POOL_LIMIT};
    MountId home;
    SizeTotal total;
    std::stop_token stop;

    void list(DirFrame& frame) {
        frame.listed = true;
        const int dir_fd = frame.fd.get();
        std::uint64_t sum = 0;
        for_each_entry(dir_fd, thread_batch(), [&](const char* name, unsigned char d_type) {
            struct stat st;
            if (d_type == DT_DIR) {
                frame.subdirs.emplace_back(name);
            } else if (d_type == DT_LNK) {
                // A link frees nothing when it goes, whatever it points at: it counts nothing.
            } else if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(st.st_mode))
                    frame.subdirs.emplace_back(name);
                else if (!S_ISLNK(st.st_mode))
                    sum = add_sizes(sum, st.st_size);
            }
            return !stop.stop_requested();
        });
        total.add(sum);
    }

    void walk(SizeItem& item) {
        Descent<DirFrame> descent;
        descent.push(DirFrame(std::move(item.fd), item.id, {}));
        while (!descent.empty()) {
            if (stop.stop_requested()) {
                pool.stop();
                return;
            }
            DirFrame& frame = descent.back();
            if (!frame.listed) list(frame);
            if (frame.next < frame.subdirs.size()) {
                std::string& name = frame.subdirs[frame.next++];
                SizeItem child;
                if (enter(frame.fd.get(), name.c_str(), home, child.fd, child.id) != 0 || pool.offer(child)) continue;
                descent.push(DirFrame(std::move(child.fd), child.id, std::move(name)));
                continue;
            }
            const DirFrame done = descent.pop();
            if (!descent.empty() && !descent.reopen_back(done.fd.get())) {
                // Not the directory it was: what it still holds is not measured.
                descent.back().subdirs.clear();
                descent.back().next = 0;
            }
        }
    }
};

// ---- delete_tree, phase 1: the recursive delete --------------------------------

// A directory being emptied. It is removed, through its parent, once its own
// listing and every subdirectory below it are done.
struct DelNode {
    DelNode(std::shared_ptr<DelNode> parent_, std::string name_, DirId id_)
        : parent(std::move(parent_)), name(std::move(name_)), id(id_) {}
    // A long chain of directories is let go one by one, not one inside another.
    ~DelNode() {
        std::shared_ptr<DelNode> up = std::move(parent);
        while (up && up.use_count() == 1) up = std::move(up->parent);
    }
    std::shared_ptr<DelNode> parent;
    std::string name;  // in the parent; for the top directory, in the folder that holds it
    DirId id;
    std::atomic<int> pending{1};
};
using DelNodePtr = std::shared_ptr<DelNode>;

struct DelItem {
    DelNodePtr node;
    Fd fd;
};

struct DelFrame : DirFrame {
    DelFrame(Fd fd_, DirId id_, std::string name_, DelNodePtr node_)
        : DirFrame(std::move(fd_), id_, std::move(name_)), node(std::move(node_)) {}
    DelNodePtr node;
};

struct DeleteWalk {
    WorkPool<DelItem> pool{POOL_LIMIT};
    MountId home;
    int holder_fd = -1;  // the folder that holds the top, outside what is removed
    std::atomic<bool> stopped{false};

    void stop() {
        stopped = true;
        pool.stop();
    }

    // Runs a failed step through the repair; false (and the walk stops) when it fails.
    bool recover(FsOp op, int dir_fd, const char* name, Holder holder = Holder::in_tree) {
        if (force_remove_at(op, dir_fd, name, home, nullptr, nullptr, holder) == 0) return true;
        stop();
        return false;
    }

    bool remove_dir(int parent_fd, const DelNode& node, Holder holder = Holder::in_tree) {
        return ::unlinkat(parent_fd, node.name.c_str(), AT_REMOVEDIR) == 0 ||
               recover(FsOp::remove_dir, parent_fd, node.name.c_str(), holder);
    }

    // Removes everything of the directory but its subdirectories, which it lists.
    bool list(DelFrame& frame) {
        frame.listed = true;
        const int dir_fd = frame.fd.get();
        const int read_error = for_each_entry(dir_fd, thread_batch(), [&](const char* name, unsigned char d_type) {
            if (plain_kind(dir_fd, name, d_type) == Kind::dir)
                frame.subdirs.emplace_back(name);
            else if (::unlinkat(dir_fd, name, 0) != 0 && !recover(FsOp::remove_file, dir_fd, name))
                return false;
            return true;
        });
        if (stopped) return false;
        // A listing that broke off cannot be repeated from where it stopped.
        if (read_error != 0) stop();
        return read_error == 0;
    }

    // Opens a subdirectory; a directory on another mount stops the walk, for
    // the file-by-file pass to name it.
    bool open_child(DelFrame& frame, std::string& name, DelItem& child) {
        Fd fd;
        DirId id;
        int error = enter(frame.fd.get(), name.c_str(), home, fd, id);
        if (error != 0 && error != EXDEV)
            error = force_remove_at(FsOp::list_dir, frame.fd.get(), name.c_str(), home, &fd, &id);
        if (error != 0) {
            stop();
            return false;
        }
        child.node = std::make_shared<DelNode>(frame.node, std::move(name), id);
        child.fd = std::move(fd);
        return true;
    }

    // `node`, whose work is all done and whose descriptor is `fd`, goes; so
    // do the directories above it whose last piece of work it was.
    void finished(DelNode* node, Fd fd) {
        for (;;) {
            DelNode* parent = node->parent.get();
            Fd up;
            if (parent) {
                up.reset(::openat(fd.get(), "..", DIR_FLAGS));
                if (!up || !is_dir_id(up.get(), parent->id)) return stop();
            }
            fd.reset();
            if (!(parent ? remove_dir(up.get(), *node) : remove_dir(holder_fd, *node, Holder::outside))) return;
            if (!parent || --parent->pending != 0) return;
            node = parent;
            fd = std::move(up);
        }
    }

    void walk(DelItem& item) {
        Descent<DelFrame> descent;
        const DirId top_id = item.node->id;
        descent.push(DelFrame(std::move(item.fd), top_id, {}, std::move(item.node)));
        while (!descent.empty()) {
            if (stopped) return;
            DelFrame& frame = descent.back();
            if (!frame.listed && !list(frame)) return;
            if (frame.next < frame.subdirs.size()) {
                DelItem child;
                if (!open_child(frame, frame.subdirs[frame.next++], child)) return;
                ++frame.node->pending;
                if (pool.offer(child)) continue;
                const DirId id = child.node->id;
                std::string name = child.node->name;
                descent.push(DelFrame(std::move(child.fd), id, std::move(name), std::move(child.node)));
                continue;
            }
            DelFrame done = descent.pop();
            if (descent.empty()) {
                if (--done.node->pending == 0) finished(done.node.get(), std::move(done.fd));
                continue;
            }
            // The way back up is taken before this directory may go.
            if (!descent.reopen_back(done.fd.get())) return stop();
            done.fd.reset();
            if (--done.node->pending == 0) {
                if (!remove_dir(descent.back().fd.get(), *done.node)) return;
                --descent.back().node->pending;  // never its last: its own listing holds one
            }
        }
    }
};

// Opens the folder a delete starts from, `name` in `holder_fd`, through the
// repair if it cannot be listed (the holder itself is never changed); false
// when it is missing, no directory, or not the one identified.
bool open_top(int holder_fd, const char* name, Identity& top, Fd& fd) {
    if (!identify(holder_fd, name, 0, top)) return false;
    fd.reset(::openat(holder_fd, name, DIR_FLAGS));
    if (!fd && force_remove_at(FsOp::list_dir, holder_fd, name, top.mount, &fd, nullptr, Holder::outside) != 0)
        return false;
    return is_dir_id(fd.get(), top.dir);
}

// Phase 1; true when the whole tree is gone.
bool recursive_delete(int holder_fd, const std::string& name, unsigned threads) {
    DeleteWalk walk;
    Identity top;
    Fd fd;
    if (!open_top(holder_fd, name.c_str(), top, fd)) return false;
    walk.home = top.mount;
    walk.holder_fd = holder_fd;
    DelItem first{std::make_shared<DelNode>(nullptr, name, top.dir), std::move(fd)};
    walk.pool.run(std::move(first), threads, [&](DelItem& item) { walk.walk(item); });
    return !walk.stopped;
}

// ---- delete_tree, phase 2: file by file ---------------------------------------

struct FallbackFrame {
    Fd fd;
    DirId id;
    std::string name;
    struct Entry {
        std::string name;
        Kind kind;
        int unlisted = 0;  // for a directory that could not be entered, why
    };
    std::vector<Entry> entries;
    std::size_t next = 0;
    bool listed = false;
    std::size_t text_length = 0;  // of its path's text
};

struct Fallback {
    MountId home;
    std::vector<std::string> errors;
    std::string text;  // the path of the directory being worked on

    // Names `name` in the directory being worked on, or that directory itself.
    void record(const std::string& name, int error) {
        if (errors.size() >= MAX_DELETE_ERRORS) return;
        const std::string path = name.empty() ? text : text + (text.ends_with('/') ? "" : "/") + name;
        errors.push_back(path + " -> " + system_message({error, std::system_category()}));
    }

    // A listing that broke off leaves entries unseen: the directory itself is named.
    void list(FallbackFrame& frame) {
        frame.listed = true;
        const int dir_fd = frame.fd.get();
        const int error = for_each_entry(dir_fd, thread_batch(), [&](const char* name, unsigned char d_type) {
            frame.entries.push_back({name, link_kind(dir_fd, name, d_type)});
            return true;
        });
        if (error != 0) record({}, error);
    }

    // Removes an entry of `dir_fd`, through the repair when the first try
    // fails. Whatever stays is named: a directory that could not be entered by
    // why it could not, one that is not empty not at all, since what it still
    // holds has been named.
    void remove(int dir_fd, const FallbackFrame::Entry& e) {
        const FsOp op = e.kind == Kind::dir ? FsOp::remove_dir : FsOp::remove_file;
        if (::unlinkat(dir_fd, e.name.c_str(), op == FsOp::remove_dir ? AT_REMOVEDIR : 0) == 0) return;
        const int error = force_remove_at(op, dir_fd, e.name.c_str(), home);
        if (error == 0 || error == ENOENT) return;
        if (e.unlisted != 0)
            record(e.name, e.unlisted);
        else if (error != ENOTEMPTY && error != EEXIST)
            record(e.name, error);
    }

    // The directory's own entries, once everything below it has been processed:
    // files and links first, then the emptied subdirectories.
    void process(FallbackFrame& frame) {
        const int dir_fd = frame.fd.get();
        for (const auto& e : frame.entries)
            if (e.kind == Kind::other || e.kind == Kind::dir_link) remove(dir_fd, e);
        for (const auto& e : frame.entries)
            if (e.kind == Kind::dir) remove(dir_fd, e);
    }

    // Walks bottom-up: a directory is listed when reached, and its files are
    // removed after everything below it has been processed.
    void run(Fd top, DirId id) {
        Descent<FallbackFrame> descent;
        descent.push({std::move(top), id, {}, {}, 0, false, text.size()});
        while (!descent.empty()) {
            FallbackFrame& frame = descent.back();
            if (!frame.listed) list(frame);
            while (frame.next < frame.entries.size() && frame.entries[frame.next].kind != Kind::dir) ++frame.next;
            if (frame.next < frame.entries.size()) {
                auto& entry = frame.entries[frame.next++];
                Fd fd;
                DirId child;
                int error = enter(frame.fd.get(), entry.name.c_str(), home, fd, child);
                if (error == EACCES)
                    error = force_remove_at(FsOp::list_dir, frame.fd.get(), entry.name.c_str(), home, &fd, &child);
                // A directory on another mount is named and never touched; one that
                // cannot be listed (another user's, say) is passed over, to be
                // named unless it goes as an empty directory.
                if (error == EXDEV) {
                    record(entry.name, EXDEV);
                    entry.kind = Kind::mount;
                }
                if (error != 0) {
                    entry.unlisted = error;
                    continue;
                }
                text.append(text.ends_with('/') ? "" : "/").append(entry.name);
                descent.push({std::move(fd), child, entry.name, {}, 0, false, text.size()});
                continue;
            }
            process(frame);
            FallbackFrame done = descent.pop();
            if (descent.empty()) break;
            text.resize(descent.back().text_length);
            if (!descent.reopen_back(done.fd.get())) {
                // Not the directory it was: nothing more is done in it.
                descent.back().entries.clear();
                descent.back().next = 0;
            }
        }
    }
};

bool exists_at(int dir_fd, const char* name) {
    struct stat st;
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

struct OpenFolder::Held {
    Fd fd;
};
void OpenFolder::LetGo::operator()(Held* held) const { delete held; }

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
    auto held = std::make_unique<Held>();
    held->fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held->fd) return std::nullopt;
    return OpenFolder(path, held.release());
}

std::optional<FolderId> OpenFolder::id() const {
    struct stat st {};
    if (::fstat(held_->fd.get(), &st) != 0) return std::nullopt;
    return FolderId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

EntryAt entry_at(const OpenFolder& folder, std::string_view name) {
    const std::string entry(name);
    struct stat st;
    if (::fstatat(folder.held().fd.get(), entry.c_str(), &st, 0) == 0)
        return S_ISDIR(st.st_mode) ? EntryAt::directory : EntryAt::other;
    return exists_at(folder.held().fd.get(), entry.c_str()) ? EntryAt::other : EntryAt::nothing;
}

std::uint64_t folder_size(const OpenFolder& folder, std::string_view name, unsigned threads, std::stop_token stop) {
    // O_NOFOLLOW: an entry that is itself a link measures 0.
    const std::string entry(name);
    Fd top(::openat(folder.held().fd.get(), entry.c_str(), DIR_FLAGS));
    Identity id;
    if (!top || !identify(top.get(), "", AT_EMPTY_PATH, id)) return 0;
    SizeWalk walk;
    walk.home = id.mount;
    walk.stop = std::move(stop);
    walk.pool.run(SizeItem{std::move(top), id.dir}, walk_threads(threads), [&](SizeItem& dir) { walk.walk(dir); });
    return walk.total.get();
}

void _force_remove(FsOp op, const std::filesystem::path& path) {
    const std::filesystem::path parent = path.has_relative_path() ? path.parent_path() : path;
    Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Identity folder;
    if (!dir || !identify(dir.get(), "", AT_EMPTY_PATH, folder)) throw std::system_error(last_error(), path_text(path));
    Fd opened;
    const int error = force_remove_at(op, dir.get(), path.filename().c_str(), folder.mount, &opened);
    if (error != 0) throw std::system_error({error, std::system_category()}, path_text(path));
}

DeleteResult delete_tree(const OpenFolder& folder, std::string_view name, unsigned threads) {
    const int holder = folder.held().fd.get();
    const std::string entry(name);
    const std::filesystem::path path = folder.path() / path_from_text(name);
    if (is_link_at(holder, entry.c_str())) {
        // A cache folder that is a link: the link goes, its target stays.
        if (::unlinkat(holder, entry.c_str(), 0) == 0) return {true, {}};
        return {!exists_at(holder, entry.c_str()), {error_text(path, last_error())}};
    }
    if (recursive_delete(holder, entry, walk_threads(threads))) return {true, {}};

    Fallback fallback;
    fallback.text = path_text(path);
    Identity top;
    if (Fd fd; open_top(holder, entry.c_str(), top, fd)) {
        fallback.home = top.mount;
        fallback.run(std::move(fd), top.dir);
    }
    if (::unlinkat(holder, entry.c_str(), AT_REMOVEDIR) != 0 && fallback.errors.empty())
        fallback.errors.push_back(error_text(path, last_error()));
    return {!exists_at(holder, entry.c_str()), std::move(fallback.errors)};
}

}  // namespace tarvex
