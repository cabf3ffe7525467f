#pragma once
// What the deleting walks of both engines share (fs_walk_posix.h,
// fs_walk_win.h): the tree of folders pending in the recursive delete, and
// how the file-by-file pass names what stays. The design is on
// docs/design.md ("Measuring and deleting: the walks").

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs_ops.h"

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

}  // namespace tarvex
