// Removing a tree on POSIX systems (see fs_walk_posix.h): a recursive delete
// by a pool of threads, then, where it stopped, a pass file by file that
// names what stays.

#include <atomic>
#include <memory>
#include <optional>

#include "delete_walk.h"
#include "fs_walk_posix.h"
#include "os.h"
#include "text.h"

namespace tarvex::linux_engine {
namespace {

using namespace fs_walk;
namespace k = kernel;

// ---- delete_tree, phase 1: the recursive delete --------------------------------

// A directory being emptied. It is removed, through its parent, once its own
// listing and every subdirectory below it are done.
struct DelNode : PendingFolder<DelNode> {
    DelNode(std::shared_ptr<DelNode> parent_, std::string name_, DirId id_)
        : PendingFolder(std::move(parent_)), name(std::move(name_)), id(id_) {}
    std::string name;  // in the parent; for the top directory, in the folder that holds it
    DirId id;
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
    int holder_fd = -1;     // the folder that holds the top, outside what is removed
    bool keep_top = false;  // the top is a mount point, which stays once emptied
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
        walk_worked();
        return k::unlinkat(parent_fd, node.name.c_str(), k::at::REMOVEDIR) == 0 ||
               recover(FsOp::remove_dir, parent_fd, node.name.c_str(), holder);
    }

    // Lists the directory, removing its files as it goes and keeping its subdirectories.
    bool remove_files(DelFrame& frame) {
        frame.listed = true;
        const int dir_fd = frame.fd.get();
        const int read_error = for_each_entry(dir_fd, thread_batch(), [&](const char* name, unsigned char d_type) {
            walk_worked();
            if (plain_kind(dir_fd, name, d_type) == Kind::dir)
                frame.subdirs.emplace_back(name);
            else if (k::unlinkat(dir_fd, name, 0) != 0 && !recover(FsOp::remove_file, dir_fd, name))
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
        int error = open_subfolder(frame.fd.get(), name.c_str(), home, fd, id);
        if (error != 0 && error != k::err::XDEV)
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
                seams::reached(seams::Moment::climb, node->name);
                up.reset(k::openat(fd.get(), "..", dir_flags()));
                if (up) seams::reached(seams::Moment::opened, "..");
                if (!up || !checked(Check::climb_parent, is_dir_id(up.get(), parent->id))) return stop();
            }
            fd.reset();
            if (!parent && keep_top) return;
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
            if (!frame.listed && !remove_files(frame)) return;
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
            if (!descent.reopen_back(done.fd.get(), done.name)) return stop();
            done.fd.reset();
            if (--done.node->pending == 0) {
                if (!remove_dir(descent.back().fd.get(), *done.node)) return;
                --descent.back().node->pending;  // never its last: its own listing holds one
            }
        }
    }
};

// Opens the folder a delete starts from, `name` in `holder_fd`, through the
// repair if it cannot be listed (the holder itself is never changed), and
// reads the identity of what it opened; false when it is missing or no
// directory.
bool open_top(int holder_fd, const char* name, Identity& top, Fd& fd) {
    fd.reset(k::openat(holder_fd, name, dir_flags()));
    if (fd) {
        seams::reached(seams::Moment::opened, name);
    } else {
        Identity named;
        if (!identify(holder_fd, name, 0, named) ||
            force_remove_at(FsOp::list_dir, holder_fd, name, named.mount, &fd, nullptr, Holder::outside) != 0)
            return false;
    }
    return identify(fd.get(), "", k::at::EMPTY_PATH, top);
}

// Whether the top, on the mount `top`, is a mount point: not on its holder's.
// It cannot go while mounted; emptied, it counts as gone.
bool is_mount_point(int holder_fd, const MountId& top) {
    Identity holder;
    return identify(holder_fd, "", k::at::EMPTY_PATH, holder) && !same_mount(holder.mount, top);
}

// Whether the directory `name` in `holder_fd` holds nothing; false also when it cannot be listed.
bool is_empty(int holder_fd, const char* name) {
    Fd fd(k::openat(holder_fd, name, dir_flags()));
    bool empty = bool(fd);
    if (fd && for_each_entry(fd.get(), thread_batch(), [&](const char*, unsigned char) { return empty = false; }) != 0)
        empty = false;
    return empty;
}

// Phase 1; true when the whole tree is gone (for a top that is a mount
// point, all it held). `left` receives the identity of the folder it started
// from, when it could open it.
bool recursive_delete(int holder_fd, const std::string& name, unsigned threads, std::optional<DirId>& left) {
    DeleteWalk walk;
    Identity top;
    Fd fd;
    if (!open_top(holder_fd, name.c_str(), top, fd)) return false;
    left = top.dir;
    walk.home = top.mount;
    walk.holder_fd = holder_fd;
    walk.keep_top = is_mount_point(holder_fd, top.mount);
    DelItem first{std::make_shared<DelNode>(nullptr, name, top.dir), std::move(fd)};
    walk.pool.run(std::move(first), threads, [&](DelItem& item) { walk.walk(item); });
    return !walk.stopped;
}

// ---- delete_tree, phase 2: the file-by-file pass (delete_walk.h) ---------------

// What the pass does the POSIX way: a folder is reached through its
// descriptor, which the thread's Descent gives back through ".." or by name,
// and an entry is removed by name in it.
struct PassSystem {
    using Error = int;
    struct Folder {
        Fd fd;
        DirId id;
        std::string name;  // in the folder above
    };
    struct Entry {
        std::string name;
        Kind kind;
        int unlisted = 0;    // for a directory that could not be entered, why
        bool named = false;  // something below it is named
    };
    using Frame = PassFrame<Folder, Entry>;
    template <class F>
    using Stack = Descent<F>;
    using Reached = int;

    MountId home;

    static std::string shown(const Frame& frame, std::string_view name) {
        std::string path = frame.shown;
        append_shown(path, name);
        return path;
    }
    static void name(StayNames& names, const std::string& shown, int error) {
        names.name(shown, system_message(k::error_code(error)));
    }
    static void name(StayNames& names, const Frame& frame, const Entry& e, int error) {
        name(names, shown(frame, e.name), error);
    }

    // A listing that broke off leaves entries unseen: the directory itself is named.
    static void list(Frame& frame, StayNames& names) {
        const int dir_fd = frame.fd.get();
        const int error = for_each_entry(dir_fd, thread_batch(), [&](const char* name, unsigned char d_type) {
            walk_worked();
            frame.entries.push_back({name, link_kind(dir_fd, name, d_type)});
            return true;
        });
        if (error != 0) name(names, frame.shown, error);
    }

    static constexpr bool stopped() { return false; }
    static bool walked(const Entry& e) { return e.kind == Kind::dir; }

    // A directory on another mount is named and never touched; one that
    // cannot be listed (another user's, say) is passed over, to be named
    // unless it goes as an empty directory.
    bool enter(Frame& frame, Entry& e, Frame& child, StayNames& names) const {
        int error = open_subfolder(frame.fd.get(), e.name.c_str(), home, child.fd, child.id);
        if (error == k::err::ACCES)
            error = force_remove_at(FsOp::list_dir, frame.fd.get(), e.name.c_str(), home, &child.fd, &child.id);
        if (error == k::err::XDEV) {
            name(names, frame, e, k::err::XDEV);
            e.kind = Kind::mount;
            e.named = true;
        }
        if (error != 0) {
            e.unlisted = error;
            return false;
        }
        child.name = e.name;
        child.shown = shown(frame, e.name);
        list(child, names);
        return true;
    }

    static bool regain(Stack<Frame>& stack, Frame& done) { return stack.reopen_back(done.fd.get(), done.name); }

    static bool reach(Frame& frame, int& at, StayNames&) {
        at = frame.fd.get();
        return true;
    }

    // Removes an entry of `dir_fd`, through the repair when the first try
    // fails; a directory that could not be entered stays for why it could not.
    Error remove(int dir_fd, const Frame&, const Entry& e, Round round) const {
        if (round == Round::files ? e.kind != Kind::other && e.kind != Kind::dir_link : e.kind != Kind::dir) return 0;
        walk_worked();
        const FsOp op = e.kind == Kind::dir ? FsOp::remove_dir : FsOp::remove_file;
        if (k::unlinkat(dir_fd, e.name.c_str(), op == FsOp::remove_dir ? k::at::REMOVEDIR : 0) == 0) return 0;
        const int error = force_remove_at(op, dir_fd, e.name.c_str(), home);
        if (error == 0 || error == k::err::NOENT) return 0;
        return e.unlisted != 0 ? e.unlisted : error;
    }

    static void leave(Frame&) {}
};

}  // namespace

bool is_link(int folder_fd, std::string_view name) { return is_link_at(folder_fd, std::string(name).c_str()); }

DeleteResult delete_tree(const OpenFolder& folder, std::string_view name, unsigned threads) {
    const int holder = folder.fd();
    const std::string entry(name);
    const std::filesystem::path path = folder.path() / path_from_text(name);
    // A cache folder that is a link stays, and so does what it leads to.
    if (is_link_at(holder, entry.c_str())) return {false, {path_text(path) + " -> " + std::string(KEPT_LINK)}, 1};
    std::optional<DirId> left;
    if (recursive_delete(holder, entry, walk_threads(threads), left)) return {true, {}};

    PassSystem system;
    FilePass pass(system);
    Identity top;
    seams::reached(seams::Moment::reopen_top, entry);
    if (PassSystem::Frame first; open_top(holder, entry.c_str(), top, first.fd)) {
        // Another folder put in its place meanwhile is not the cache's to empty, nor to remove.
        if (!checked(Check::reopen_top, !left || top.dir == *left))
            return {false, {error_text(path, k::error_code(k::err::STALE))}};
        system.home = top.mount;
        first.id = top.dir;
        first.shown = path_text(path);
        PassSystem::list(first, pass.names);
        pass.run(std::move(first));
        if (is_mount_point(holder, top.mount)) return pass.names.result(is_empty(holder, entry.c_str()));
    }
    if (k::unlinkat(holder, entry.c_str(), k::at::REMOVEDIR) != 0 && pass.names.none())
        pass.names.name(path_text(path), system_message(last_error()));
    return pass.names.result(!exists_at(holder, entry.c_str()));
}

}  // namespace tarvex::linux_engine
