#pragma once
// The deleting walk, written once for both engines: the recursive delete,
// the file-by-file pass and how it names what stays, and delete_tree's
// course from the top. Each is a template over what an engine does its own
// way (fs_delete_posix.cpp, fs_delete_win.cpp, over fs_walk_posix.h and
// fs_walk_win.h). The design is on docs/design.md ("Measuring and deleting:
// the walks").

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs_ops.h"
#include "walk_seams.h"
#include "walk.h"
#include "work_pool.h"

namespace tarvex {

// A folder of the recursive delete. It keeps its parent alive, and is
// removed once its own listing and every subfolder below it are done:
// `pending` counts those. `Folder` derives from it, with what its engine
// needs to reach it again.
template <class Folder>
struct PendingFolder {
    explicit PendingFolder(std::shared_ptr<Folder> up) : parent(std::move(up)) {}
    PendingFolder(const PendingFolder&) = delete;
    PendingFolder& operator=(const PendingFolder&) = delete;
    // A long chain of folders is let go one by one, not one inside another.
    ~PendingFolder() {
        std::shared_ptr<Folder> up = std::move(parent);
        while (up && up.use_count() == 1) up = std::exchange(up->parent, nullptr);
    }

    std::shared_ptr<Folder> parent;  // none for the top, which lies in the folder held open
    std::atomic<int> pending{1};     // its own listing, and each subfolder not yet removed
};

// What a listed entry is to the recursive delete.
enum class Met {
    folder,   // a folder to enter
    file,     // anything else, removed as it is listed
    refused,  // never opened for a delete: the recursive delete ends, and the pass names it
};

// A folder on a thread's way down in the recursive delete: what its system
// keeps to reach it (`Folder`, whose `node` is its PendingFolder), and how far
// the walk has come through its subfolders once it has listed them.
template <class Folder, class Sub>
struct DeleteFrame : Folder {
    explicit DeleteFrame(Folder&& folder) : Folder(std::move(folder)) {}
    std::vector<Sub> subdirs;
    std::size_t next = 0;
    bool listed = false;
};

// The recursive delete (docs/design.md, "Measuring and deleting: the walks"):
// a pool of threads, each going down a chain of folders of its own. A folder
// is listed once, its files removed as it is listed; each subfolder is opened
// and offered to a free thread, or else worked next by this one. A folder is
// removed once its listing and every subfolder below it are done (its
// `pending`), by whichever thread did the last of that work, which then
// climbs to the folder above. It stops at the first step that fails even
// after the repair. `System` is what an engine does its own way, called as a
// template, never through a virtual call, on the path of each entry:
// - `Folder` (the pool's item: at least `node`, a shared_ptr to `Node`, a
//   PendingFolder), `Sub` (a subfolder as listed), `Stack<Frame>`, and
//   `Place`: what a thread holds of a folder to climb from and to remove
//   entries through, `place(folder)`;
// - `for_each(frame, each)`: lists the folder, `each(listed)` for every
//   entry until it returns false; 0 or the error of the listing;
// - `sort(frame, listed)`, `sub(listed)`: what the entry is (Met), a subfolder's Sub;
// - `remove_file(frame, listed)`: false when it stays even after the repair;
// - `listed(frame)`: what the folder keeps once listed;
// - `open_child(frame, sub, child)`: the subfolder to work, or false;
// - `regain(stack, done)`: the folder above `done`, on this thread's chain, got back;
// - `climb(node, at, parent, up)`: `up`, the folder above `node`, from `at`;
// - `release(place)`: lets go of what a thread held of a folder it leaves;
// - `emptied(node)`: what is let go once all a folder's work is done;
// - `remove_folder(node, up)`: removes the emptied folder through the folder
//   above (`up`), or for the top (nullptr) through the folder holding it.
template <class System>
class RecursiveDelete {
public:
    using Folder = typename System::Folder;
    using Frame = DeleteFrame<Folder, typename System::Sub>;
    using Node = typename System::Node;
    using Place = typename System::Place;

    // With `keep_top` the top is a mount point, which stays once emptied.
    RecursiveDelete(System& system, bool keep_top) : system_(system), keep_top_(keep_top) {}

    // Works the tree from `top`, held open; true when it removed every entry it met.
    bool run(Folder top, unsigned threads) {
        pool_.run(std::move(top), threads, [&](Folder& folder) { walk(folder); });
        return !stopped_;
    }

private:
    void stop() {
        stopped_ = true;
        pool_.stop();
    }

    // Lists the folder, removing its files as it goes and keeping its subfolders.
    bool list(Frame& frame) {
        frame.listed = true;
        bool refused = false;
        const auto read_error = system_.for_each(frame, [&](const auto& listed) {
            walk_worked();
            switch (system_.sort(frame, listed)) {
                case Met::folder: frame.subdirs.push_back(system_.sub(listed)); return true;
                case Met::file:
                    if (system_.remove_file(frame, listed)) return true;
                    break;
                case Met::refused: break;
            }
            refused = true;
            return false;
        });
        // A refusal the repair could not overcome, or a listing that broke off
        // and cannot be taken up where it stopped: the recursive delete ends.
        if (refused || read_error != 0 || stopped_) {
            stop();
            return false;
        }
        system_.listed(frame);
        return true;
    }

    // `node`, whose work is all done and which `at` holds, goes; so do the
    // folders above it whose last piece of work it was.
    void finished(Node* node, Place at) {
        for (;;) {
            Node* parent = node->parent.get();
            Place up{};
            if (parent && !system_.climb(*node, at, *parent, up)) return stop();
            system_.release(at);
            system_.emptied(*node);
            if (!parent && keep_top_) return;
            if (!system_.remove_folder(*node, parent ? &up : nullptr)) return stop();
            if (!parent || --parent->pending != 0) return;
            node = parent;
            at = std::move(up);
        }
    }

    void walk(Folder& first) {
        typename System::template Stack<Frame> stack;
        stack.push(Frame(std::move(first)));
        while (!stack.empty()) {
            if (stopped_) return;
            Frame& frame = stack.back();
            if (!frame.listed && !list(frame)) return;
            if (frame.next < frame.subdirs.size()) {
                Folder child;
                if (!system_.open_child(frame, frame.subdirs[frame.next++], child)) return stop();
                ++frame.node->pending;
                if (pool_.offer(child)) continue;
                stack.push(Frame(std::move(child)));
                continue;
            }
            Frame done = stack.pop();
            if (stack.empty()) {
                if (--done.node->pending == 0) finished(done.node.get(), std::move(System::place(done)));
                continue;
            }
            // The way back up is taken before this folder may go.
            if (!system_.regain(stack, done)) return stop();
            system_.release(System::place(done));
            if (--done.node->pending == 0) {
                system_.emptied(*done.node);
                if (!system_.remove_folder(*done.node, &System::place(stack.back()))) return stop();
                --stack.back().node->pending;  // never its last: its own listing holds one
            }
        }
    }

    System& system_;
    bool keep_top_;
    WorkPool<Folder> pool_{POOL_LIMIT};
    std::atomic<bool> stopped_{false};
};

// What the file-by-file pass names, by the rule delete_tree keeps (fs_ops.h):
// until the 15th error, every entry that stays is named, or lies in a folder
// named, or holds one. A folder that stays is named only when nothing below
// it was: `failures` counts what was, named or past the cap.
class StayNames {
public:
    // Names `shown` (a path as error texts show it) with `reason`.
    void name(const std::string& shown, const std::string& reason) { add(shown + " -> " + reason, false); }
    // The same for a link left where it is on purpose (DeleteResult::on_purpose).
    void name_kept(const std::string& shown, std::string_view reason) {
        add(shown + " -> " + std::string(reason), true);
    }
    // Names the whole tree first, ahead of what is named inside it.
    void name_first(std::string text) {
        errors_.insert(errors_.begin(), std::move(text));
        ++failures_;
        if (errors_.size() <= MAX_DELETE_ERRORS) return;
        on_purpose_ -= last_kept_;
        errors_.resize(MAX_DELETE_ERRORS);
        more_unnamed_ = true;
    }

    std::size_t failures() const { return failures_; }
    bool none() const { return errors_.empty(); }

    DeleteResult result(bool gone) { return {gone, std::move(errors_), on_purpose_, more_unnamed_}; }

private:
    void add(std::string text, bool kept) {
        ++failures_;
        if (errors_.size() >= MAX_DELETE_ERRORS) {
            more_unnamed_ = more_unnamed_ || !kept;
            return;
        }
        errors_.push_back(std::move(text));
        on_purpose_ += kept;
        last_kept_ = kept;
    }

    std::vector<std::string> errors_;
    std::size_t failures_ = 0;
    std::size_t on_purpose_ = 0;
    bool last_kept_ = false;
    bool more_unnamed_ = false;
};

// A folder of the file-by-file pass: what its system keeps to reach it
// (`Folder`), the path error texts show for it, and its entries as listed.
template <class Folder, class Entry>
struct PassFrame : Folder {
    std::string shown;
    std::vector<Entry> entries;
    std::size_t next = 0;             // the next entry to look at for a subfolder
    std::size_t failures_before = 0;  // what was named before it was listed
};

// The chain of frames for a system that needs nothing more of it (the POSIX
// walk's Descent also gives a frame its descriptor back).
template <class Frame>
class FrameStack {
public:
    bool empty() const { return frames_.empty(); }
    Frame& back() { return frames_.back(); }
    void push(Frame&& frame) { frames_.push_back(std::move(frame)); }
    Frame pop() {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        return frame;
    }

private:
    std::vector<Frame> frames_;
};

// The two rounds in which the pass removes a folder's entries.
enum class Round { files, folders };

// The file-by-file pass (docs/design.md, "Measuring and deleting: the walks"):
// on one thread, bottom up from a folder already listed, each folder's
// subfolders are worked before its own entries go, files and links first,
// then the emptied subfolders; whatever stays is named by StayNames' rule.
// `System` is what an engine does its own way, called as a template, never
// through a virtual call, on the path of each entry:
// - `Frame` (a PassFrame whose entries have a `named` flag), `Stack<Frame>`,
//   `Error` (0 for none), and `Reached`: a folder open to remove entries of;
// - `stopped()`: whether nothing more may be deleted;
// - `walked(entry)`: whether the entry is a folder to enter;
// - `enter(frame, entry, child, names)`: opens and lists a subfolder into
//   `child`; false, and what stays named or marked, when it cannot;
// - `regain(stack, done)`: gets the folder above `done` back; false when it
//   is not the folder left, and then nothing more is done in it;
// - `reach(frame, at, names)`: the folder to remove entries through; false,
//   and the folder named, when it cannot be had;
// - `remove(at, frame, entry, round)`: removes the entry if it is the
//   round's, through the repair; the error when it stays and is to be named;
// - `name(names, frame, entry, error)`: names an entry that stays;
// - `leave(frame)`: what is let go once a folder's entries are done.
template <class System>
class FilePass {
public:
    using Frame = typename System::Frame;

    explicit FilePass(System& system) : system_(system) {}

    StayNames names;

    void run(Frame top) {
        typename System::template Stack<Frame> stack;
        stack.push(std::move(top));
        while (!stack.empty() && !system_.stopped()) {
            Frame& frame = stack.back();
            while (frame.next < frame.entries.size() && !system_.walked(frame.entries[frame.next])) ++frame.next;
            if (frame.next < frame.entries.size()) {
                auto& entry = frame.entries[frame.next++];
                Frame child;
                child.failures_before = names.failures();
                if (system_.enter(frame, entry, child, names)) stack.push(std::move(child));
                continue;
            }
            remove_entries(frame);
            Frame done = stack.pop();
            if (stack.empty()) break;
            Frame& above = stack.back();
            if (names.failures() > done.failures_before) above.entries[above.next - 1].named = true;
            if (!system_.regain(stack, done)) {
                above.entries.clear();
                above.next = 0;
            }
        }
    }

private:
    // A folder's own entries, once everything below it is done. A subfolder
    // inside which something is named is not named itself.
    void remove_entries(Frame& frame) {
        typename System::Reached at;
        if (!system_.reach(frame, at, names)) return;
        for (const Round round : {Round::files, Round::folders})
            for (const auto& entry : frame.entries)
                if (const auto error = system_.remove(at, frame, entry, round); error != 0 && !entry.named)
                    system_.name(names, frame, entry, error);
        system_.leave(frame);
    }

    System& system_;
};

// How the file-by-file pass found the top again.
enum class Reopened {
    listed,    // opened and listed: the pass works it
    unlisted,  // not to be listed: what stays is told by the top alone
    other,     // another folder in its place, named: nothing of it is touched
};

// delete_tree, the same course on every system (fs_ops.h): a top that is a
// link stays; the recursive delete; where it stopped, the file-by-file pass
// from the top opened again; then the top itself goes, or, when it is a
// mount point, counts as gone once emptied. `Top` is what the engine does
// its own way, once per delete:
// - `Pass`, the pass's System (FilePass), as its member `pass`;
// - `settle()`: the result for a top that is not a folder to walk (a link
//   stays, see kept_link), or none;
// - `recursive_delete()`: true when the whole tree is gone (for a top that
//   is a mount point, all it held);
// - `reopen(first, names)`: the top opened again, listed into `first` (Reopened);
// - `interrupted(names)`: whether the pass ended for a reason of its own,
//   which it has named;
// - `mount_point()`, `emptied()`: whether the top is a mount point, and
//   whether it holds nothing now; `name_not_emptied(names)`: what is named
//   when it holds something still and the pass named nothing;
// - `remove(names)`: removes the top, names why it stays when nothing else
//   is named, and tells whether it is gone; `gone()`: whether it is.
template <class Top>
DeleteResult delete_from_top(Top& top, std::string_view name) {
    if (std::optional<DeleteResult> settled = top.settle()) return std::move(*settled);
    if (top.recursive_delete()) return {true, {}};
    FilePass pass(top.pass);
    seams::reached(seams::Moment::reopen_top, name);
    typename Top::Pass::Frame first;
    switch (top.reopen(first, pass.names)) {
        case Reopened::other: return pass.names.result(false);
        case Reopened::listed: pass.run(std::move(first)); break;
        case Reopened::unlisted: break;
    }
    if (top.interrupted(pass.names)) return pass.names.result(top.gone());
    if (top.mount_point()) {
        const bool emptied = top.emptied();
        if (!emptied && pass.names.none()) top.name_not_emptied(pass.names);
        return pass.names.result(emptied);
    }
    return pass.names.result(top.remove(pass.names));
}

// A cache folder that is a link stays, and so does what it leads to; `shown`
// is its path as error texts show it.
inline DeleteResult kept_link(const std::string& shown) {
    return {false, {shown + " -> " + std::string(KEPT_LINK)}, 1};
}

}  // namespace tarvex
