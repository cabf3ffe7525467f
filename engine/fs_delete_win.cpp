// Removing a tree on Windows (see fs_walk_win.h): a recursive delete by a
// pool of threads, then, where it stopped, a pass file by file that names
// what stays.

#include <string>
#include <vector>

#include "fs_engines.h"
#include "delete_walk.h"
#include "fs_walk_win.h"
#include "os.h"
#include "text.h"
#include "text_win.h"

namespace tarvex {
namespace {

using namespace fs_walk;

// ---- delete_tree, phase 1: the recursive delete (delete_walk.h) ----------------

// What the recursive delete does the Windows way. Windows has no ".." to
// climb by: a folder is reached through the shared tree of nodes, opened
// again from the nearest that holds its handle (an anchor, while folders
// below it are pending), so there is nothing to climb nor to get back. An
// entry is removed through one handle of its own, down the ladder of
// dispositions (`rung`) the system accepts. Under Wine a folder listed as a
// reparse point is never opened for a delete, and once the tree is seen
// changing (Ground::stop_deleting) nothing more is deleted.
struct DeleteSystem {
    using Node = fs_walk::Node;
    struct Place {};  // nothing: a folder is reached through its node
    struct Folder {
        NodePtr node;
        Opened own;  // the listing's handle, when the node holds none
        Place at;
    };
    using Sub = std::pair<std::wstring, std::uint64_t>;
    template <class F>
    using Stack = FrameStack<F>;

    const Ground* ground = nullptr;
    std::atomic<int> rung{posix_ignore_read_only};

    static Place& place(Folder& folder) { return folder.at; }

    // Opens a directory for listing; when that fails, the error handler's
    // repair (its read-only attribute cleared) and the open once more.
    bool open_listing(Node& node, Opened& out) const {
        if (open_node(node, *ground, LIST_ACCESS, OPEN_DIR, out) == 0) return true;
        Opened self;
        if (open_node(node, *ground, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_SELF, self) ||
            clear_read_only(self.get()))
            return false;
        return open_node(node, *ground, LIST_ACCESS, OPEN_DIR, out) == 0;
    }
    static const Opened& dir(const Folder& folder) { return folder.node->handle ? folder.node->handle : folder.own; }

    template <class Each>
    DWORD for_each(Folder& folder, Each&& each) const {
        if (!folder.node->handle && !open_listing(*folder.node, folder.own)) return ERROR_OPEN_FAILED;
        return for_each_entry(dir(folder).get(), each);
    }
    static Met sort(const Folder&, const EntryInfo& e) {
        if (!one_component(e.name) || (under_wine() && e.is_dir() && !e.enterable())) return Met::refused;
        return e.enterable() ? Met::folder : Met::file;
    }
    static Sub sub(const EntryInfo& e) { return {std::wstring(e.name), e.id}; }
    bool remove_file(Folder& folder, const EntryInfo& e) {
        if (ground->stop_deleting()) return false;
        const DWORD error = delete_at(dir(folder), e.name, rung, true);
        if (error == ERROR_CANT_ACCESS_FILE) wine_look_again(*folder.node, *ground);
        return error == 0;
    }
    template <class Frame>
    static void listed(Frame& frame) {
        if (!frame.subdirs.empty() && anchors(frame.node->depth) && frame.own)
            frame.node->handle = std::move(frame.own);
        frame.own.reset();
    }

    static bool open_child(Folder& folder, const Sub& sub, Folder& child) {
        child.node = std::make_shared<Node>(folder.node, sub.first, folder.node->depth + 1, sub.second);
        return true;
    }

    template <class Frame>
    static bool regain(Stack<Frame>&, Frame&) {
        return true;
    }
    static bool climb(const Node&, const Place&, const Node&, Place&) { return true; }
    static void release(Place&) {}
    static void emptied(Node& node) {
        walk_worked();
        node.handle.reset();
    }
    bool remove_folder(Node& node, const Place*) {
        Opened self;
        return open_node(node, *ground, DELETE_ACCESS, OPEN_SELF, self) == 0 &&
               delete_open(self.get(), rung, true) == 0;
    }
};

// Under Wine, whether the top is a mount point: another file system's folder
// (listed without its inode) or a bind mount (in the mount table). It cannot
// go while mounted; emptied, it counts as gone.
bool is_mount_point(const Ground& ground, const Node& top) {
    return under_wine() && (top.id == 0 || ground.mounts.contains(top.base));
}

// Whether the folder of `node` holds nothing; false also when it cannot be listed.
bool holds_nothing(Node& node, const Ground& ground) {
    Opened own;
    DWORD error = 0;
    const Opened* dir = listing(node, ground, own, error);
    bool empty = dir != nullptr;
    if (dir && for_each_entry(dir->get(), [&](const EntryInfo&) { return empty = false; }) != 0) empty = false;
    return empty;
}

// Phase 1; true when it removed every entry it met.
bool recursive_delete(const Ground& ground, NodePtr top, unsigned threads, bool keep_top) {
    DeleteSystem system;
    system.ground = &ground;
    if (!system.open_listing(*top, top->handle)) return false;
    DeleteSystem::Folder first;
    first.node = std::move(top);
    RecursiveDelete walk(system, keep_top);
    return walk.run(std::move(first), threads);
}

// ---- delete_tree, phase 2: the file-by-file pass (delete_walk.h) ---------------

// What the pass does the Windows way: a folder is reached through the tree
// of nodes, opened again from the nearest that holds its handle, and an
// entry is removed through a handle of its own. Under Wine, once the tree is
// seen changing (Ground::stop_deleting), nothing more is deleted, and an
// open that led elsewhere is told apart from a link (wine_look_again).
struct PassSystem {
    using Error = DWORD;
    struct Folder {
        NodePtr node;
    };
    struct Entry : Attributes {
        std::wstring name;
        std::uint64_t id = 0;
        bool named = false;  // an error names something inside it
        bool walked() const { return is_dir() && !is_reparse() && (id != 0 || !under_wine()) && one_component(name); }
    };
    using Frame = PassFrame<Folder, Entry>;
    template <class F>
    using Stack = FrameStack<F>;
    struct Reached {
        Opened own;
        const Opened* dir = nullptr;
    };

    const Ground* ground = nullptr;
    std::atomic<int> rung{posix_ignore_read_only};

    static void name(StayNames& names, const std::string& shown, DWORD error) {
        names.name(shown, system_message(win_error(error)));
    }
    static std::string shown(const Frame& frame, const Entry& e) { return frame.shown + "\\" + narrow(e.name); }

    // Names an entry that stays; under Wine an open that led elsewhere than
    // the entry is a link, which no delete can reach without its target: it
    // stays, named as left on purpose. While the tree is changing such an
    // open tells that, not a link.
    void name(StayNames& names, const Frame& frame, const Entry& e, DWORD error) const {
        if (error != ERROR_CANT_ACCESS_FILE || !under_wine() || ground->changing)
            return name(names, shown(frame, e), error);
        names.name_kept(shown(frame, e), KEPT_WINE_LINK);
    }

    // Lists the folder of `frame`; returns the error when it cannot be
    // listed. A listing that breaks off part-way is named, and what it gave is worked.
    DWORD list(Frame& frame, StayNames& names) const {
        Opened own;
        DWORD error = 0;
        const Opened* dir = listing(*frame.node, *ground, own, error);
        if (!dir) return error;
        const DWORD read_error = for_each_entry(dir->get(), [&](const EntryInfo& e) {
            walk_worked();
            Entry entry{{e.attributes}, std::wstring(e.name), e.id};
            frame.entries.push_back(std::move(entry));
            return true;
        });
        if (read_error) name(names, frame.shown, read_error);
        if (!frame.node->handle && anchors(frame.node->depth)) frame.node->handle = std::move(own);
        return 0;
    }

    bool stopped() const { return ground->stop_deleting(); }
    static bool walked(const Entry& e) { return e.walked(); }

    bool enter(Frame& frame, Entry& e, Frame& child, StayNames& names) const {
        child.node = std::make_shared<Node>(frame.node, e.name, frame.node->depth + 1, e.id);
        child.shown = shown(frame, e);
        const DWORD error = list(child, names);
        if (error == 0) return true;
        name(names, child.shown, error);
        e.named = true;
        return false;
    }

    static bool regain(Stack<Frame>&, Frame&) { return true; }

    bool reach(Frame& frame, Reached& at, StayNames& names) const {
        DWORD error = 0;
        at.dir = listing(*frame.node, *ground, at.own, error);
        if (!at.dir) name(names, frame.shown, error);
        return at.dir != nullptr;
    }

    DWORD remove(const Reached& at, Frame& frame, const Entry& e, Round round) {
        walk_worked();
        const Opened& dir = *at.dir;
        if (round == Round::files) {
            if (!one_component(e.name)) return ERROR_INVALID_NAME;
            if (e.is_dir() || ground->stop_deleting()) return 0;
            const DWORD failed = delete_at(dir, e.name, rung, true);
            if (failed == ERROR_CANT_ACCESS_FILE) wine_look_again(*frame.node, *ground);
            return failed;
        }
        if (!e.is_dir() || !one_component(e.name) || ground->stop_deleting()) return 0;
        DWORD failed;
        if (under_wine() && !e.walked())
            failed = wine_not_entered(dir, e.name);  // never opened for a delete
        else if ((failed = delete_at(dir, e.name, rung, false)) == 0 && still_there(dir, e.name))
            failed = ERROR_DIR_NOT_EMPTY;
        else if (failed == ERROR_CANT_ACCESS_FILE)
            wine_look_again(*frame.node, *ground);
        return failed;
    }

    static void leave(Frame& frame) { frame.node->handle.reset(); }
};

}  // namespace

namespace windows_engine {

bool is_link(const OpenFolder& folder, std::string_view name) {
    const Ground ground(folder.held().dir, folder.held().inner, widen(name));
    NodePtr top;
    return top_of(ground, widen(name), top) == Top::link;
}

namespace {

// delete_tree's course the Windows way (delete_walk.h). Under Wine a folder
// can hold what its listing does not show (a link Wine does not list), so the
// top, once the pass is done, is looked up again in its holder, and when it
// stays with nothing else named, the pass's own failure to list it, or "not
// empty", tells why. While the tree is changing, nothing more is deleted and
// it is named as a whole.
struct TopSystem {
    using Pass = PassSystem;

    TopSystem(const Ground& walked, std::wstring_view name, std::filesystem::path shown, unsigned asked)
        : ground(walked), entry(name), path(std::move(shown)), threads(asked) {
        pass.ground = &ground;
    }

    const Ground& ground;
    std::wstring entry;
    std::filesystem::path path;
    unsigned threads;  // as asked
    PassSystem pass;
    NodePtr top;
    bool keep_top = false;
    DWORD list_error = 0;  // of the pass's listing of the top

    DeleteResult settled(DWORD error) const {
        const bool gone = this->gone();
        if (error == 0 && !gone) error = ERROR_DIR_NOT_EMPTY;
        if (error) return {gone, {error_text(path, win_error(error))}};
        return {true, {}};
    }
    std::optional<DeleteResult> settle() {
        switch (top_of(ground, entry, top)) {
            case Top::missing: return settled(ERROR_FILE_NOT_FOUND);
            case Top::other: return settled(ERROR_DIRECTORY);
            case Top::link: return kept_link(path_text(path));  // a junction or a link
            case Top::folder: break;
        }
        return std::nullopt;
    }
    // Phase 1 can remove every entry it meets and still leave the folder: under
    // Wine, one that holds only links Wine does not list.
    bool recursive_delete() {
        keep_top = is_mount_point(ground, *top);
        return tarvex::recursive_delete(ground, top, default_threads(threads), keep_top) &&
               (keep_top ? holds_nothing(*top, ground) : gone());
    }

    Reopened reopen(PassSystem::Frame& first, StayNames& names) {
        top = std::make_shared<Node>(nullptr, entry, 0, top->id);
        first.node = top;
        first.shown = path_text(path);
        list_error = pass.list(first, names);
        return list_error == 0 ? Reopened::listed : Reopened::unlisted;
    }
    // Under Wine, a tree changing while it is deleted: named as a whole.
    bool interrupted(StayNames& names) const {
        if (!ground.changing) return false;
        names.name_first(error_text(path, win_error(ERROR_CANT_ACCESS_FILE)));
        return true;
    }
    bool mount_point() const { return keep_top; }
    bool emptied() const { return holds_nothing(*top, ground); }
    void name_not_emptied(StayNames& names) const {
        PassSystem::name(names, path_text(path), list_error ? list_error : ERROR_DIR_NOT_EMPTY);
    }
    bool remove(StayNames& names) {
        top.reset();
        std::atomic<int> rung{posix_ignore_read_only};
        Opened self;
        DWORD error = 0;
        if (top_of(ground, entry, top) == Top::folder &&
            (error = open_node(*top, ground, DELETE_ACCESS, OPEN_SELF, self)) == 0)
            error = delete_open(self.get(), rung, false);
        self.reset();
        const bool gone = this->gone();
        if (!gone) error = list_error ? list_error : error ? error : ERROR_DIR_NOT_EMPTY;
        if (error != 0 && names.none()) PassSystem::name(names, path_text(path), error);
        return gone;
    }
    bool gone() const { return !top_still_there(ground.holder, entry); }
};

}  // namespace

DeleteResult delete_tree(const OpenFolder& folder, std::string_view name, unsigned threads) {
    const std::wstring entry = widen(name);
    const Ground ground(folder.held().dir, folder.held().inner, entry);
    TopSystem top(ground, entry, folder.path() / path_from_text(name), threads);
    return delete_from_top(top, name);
}

}  // namespace windows_engine
}  // namespace tarvex
