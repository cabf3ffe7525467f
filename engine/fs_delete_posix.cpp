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

// ---- delete_tree, phase 1: the recursive delete (delete_walk.h) ----------------

// A directory being emptied, removed through its parent once its own
// listing and every subdirectory below it are done.
struct DelNode : PendingFolder<DelNode> {
    DelNode(std::shared_ptr<DelNode> parent_, std::string name_, DirId id_)
        : PendingFolder(std::move(parent_)), name(std::move(name_)), id(id_) {}
    std::string name;  // in the parent; for the top directory, in the folder that holds it
    DirId id;
};
using DelNodePtr = std::shared_ptr<DelNode>;

// What the recursive delete does the POSIX way. A thread holds a descriptor
// for each directory of its chain in the window (Descent), and gets one back,
// and climbs to a parent to remove the directory it emptied, through ".." of
// the directory below, checked to be the directory left: so it holds a
// bounded number of descriptors at any depth. Entries are removed by name in
// their directory, the folder holding the top never changed by the repair.
struct DeleteSystem {
    using Node = DelNode;
    struct Folder {
        Fd fd;
        DirId id;
        std::string name;  // in the directory above on the thread's chain; none for where it started
        DelNodePtr node;
    };
    using Sub = std::string;
    using Place = Fd;
    template <class F>
    using Stack = Descent<F>;
    struct Listed {
        const char* name;
        unsigned char d_type;
    };

    MountId home;
    int holder_fd = -1;  // the folder that holds the top, outside what is removed

    static Fd& place(Folder& folder) { return folder.fd; }

    // Runs a failed step through the repair; false when it fails.
    bool recover(FsOp op, int dir_fd, const char* name, Holder holder = Holder::in_tree) const {
        return force_remove_at(op, dir_fd, name, home, nullptr, nullptr, holder) == 0;
    }

    template <class Each>
    static int for_each(Folder& folder, Each&& each) {
        return for_each_entry(folder.fd.get(), thread_batch(), [&](const char* name, unsigned char d_type) {
            return each(Listed{name, d_type});
        });
    }
    static Met sort(Folder& folder, const Listed& e) {
        return plain_kind(folder.fd.get(), e.name, e.d_type) == Kind::dir ? Met::folder : Met::file;
    }
    static Sub sub(const Listed& e) { return e.name; }
    bool remove_file(Folder& folder, const Listed& e) const {
        return k::unlinkat(folder.fd.get(), e.name, 0) == 0 || recover(FsOp::remove_file, folder.fd.get(), e.name);
    }
    static void listed(Folder&) {}

    // Opens a subdirectory; one on another mount ends the recursive delete,
    // for the file-by-file pass to name it.
    bool open_child(Folder& folder, std::string& name, Folder& child) const {
        int error = open_subfolder(folder.fd.get(), name.c_str(), home, child.fd, child.id);
        if (error != 0 && error != k::err::XDEV)
            error = force_remove_at(FsOp::list_dir, folder.fd.get(), name.c_str(), home, &child.fd, &child.id);
        if (error != 0) return false;
        child.node = std::make_shared<DelNode>(folder.node, std::move(name), child.id);
        child.name = child.node->name;
        return true;
    }

    template <class Frame>
    static bool regain(Descent<Frame>& stack, Frame& done) {
        return stack.reopen_back(done.fd.get(), done.name);
    }
    static bool climb(const DelNode& node, const Fd& at, const DelNode& parent, Fd& up) {
        seams::reached(seams::Moment::climb, node.name);
        up.reset(k::openat(at.get(), "..", dir_flags()));
        if (up) seams::reached(seams::Moment::opened, "..");
        return up && checked(Check::climb_parent, is_dir_id(up.get(), parent.id));
    }
    static void release(Fd& fd) { fd.reset(); }
    static void emptied(DelNode&) {}

    bool remove_folder(const DelNode& node, const Fd* up) const {
        walk_worked();
        const int at = up ? up->get() : holder_fd;
        const Holder holder = up ? Holder::in_tree : Holder::outside;
        return k::unlinkat(at, node.name.c_str(), k::at::REMOVEDIR) == 0 ||
               recover(FsOp::remove_dir, at, node.name.c_str(), holder);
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
    Identity top;
    DeleteSystem::Folder first;
    if (!open_top(holder_fd, name.c_str(), top, first.fd)) return false;
    left = top.dir;
    DeleteSystem system;
    system.home = top.mount;
    system.holder_fd = holder_fd;
    first.id = top.dir;
    first.node = std::make_shared<DelNode>(nullptr, name, top.dir);
    RecursiveDelete walk(system, is_mount_point(holder_fd, top.mount));
    return walk.run(std::move(first), threads);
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

namespace {

// delete_tree's course the POSIX way (delete_walk.h): the top is opened again
// by name in the folder held open, and must be the folder the recursive
// delete left.
struct TopSystem {
    using Pass = PassSystem;

    TopSystem(int holder_fd, std::string_view name, std::filesystem::path shown, unsigned asked)
        : holder(holder_fd), entry(name), path(std::move(shown)), threads(asked) {}

    int holder;
    std::string entry;
    std::filesystem::path path;
    unsigned threads;  // as asked
    PassSystem pass;
    std::optional<DirId> left;  // what the recursive delete started from, when it could open it
    Identity top;               // what the pass started from
    bool reopened = false;

    std::optional<DeleteResult> settle() const {
        if (is_link_at(holder, entry.c_str())) return kept_link(path_text(path));
        return std::nullopt;
    }
    bool recursive_delete() { return linux_engine::recursive_delete(holder, entry, walk_threads(threads), left); }

    Reopened reopen(PassSystem::Frame& first, StayNames& names) {
        if (!open_top(holder, entry.c_str(), top, first.fd)) return Reopened::unlisted;
        // Another folder put in its place meanwhile is not the cache's to empty, nor to remove.
        if (!checked(Check::reopen_top, !left || top.dir == *left)) {
            PassSystem::name(names, path_text(path), k::err::STALE);
            return Reopened::other;
        }
        reopened = true;
        pass.home = top.mount;
        first.id = top.dir;
        first.shown = path_text(path);
        PassSystem::list(first, names);
        return Reopened::listed;
    }
    static bool interrupted(StayNames&) { return false; }
    bool mount_point() const { return reopened && is_mount_point(holder, top.mount); }
    bool emptied() const { return is_empty(holder, entry.c_str()); }
    // The pass lists all a folder holds and names what stays of it.
    static void name_not_emptied(StayNames&) {}
    bool remove(StayNames& names) const {
        if (k::unlinkat(holder, entry.c_str(), k::at::REMOVEDIR) != 0 && names.none())
            names.name(path_text(path), system_message(last_error()));
        return gone();
    }
    bool gone() const { return !exists_at(holder, entry.c_str()); }
};

}  // namespace

DeleteResult delete_tree(const OpenFolder& folder, std::string_view name, unsigned threads) {
    TopSystem top(folder.fd(), name, folder.path() / path_from_text(name), threads);
    return delete_from_top(top, name);
}

}  // namespace tarvex::linux_engine
