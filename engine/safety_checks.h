#pragma once
// The checks that keep the walks and the run to what they promise about
// people's files (fs_ops.h, cleaning_run.h), listed once. Each is written
// where it is made as `checked(Check::name, verdict)`, or `made(Check::name)`
// where the check is a flag of a call, so that scripts/prove-checks.sh can
// switch each off in turn, in a build of its own, and show a test that then
// fails. In every other build (the program players run, the tests' own) the
// switch does not exist: `checked` is its verdict and `made` is true.

#include <array>
#include <string_view>

#include "version.h"

namespace tarvex {

enum class Check {
    // The Linux engine (fs_walk_posix.h).
    climb_dotdot,    // a directory got back through ".." of the one below is the one left
    climb_parent,    // the delete's climb to a parent, to remove the folder it emptied, reaches that parent
    reopen_by_name,  // a directory opened again by name from the nearest held ancestor is the one left
    reopen_top,      // the top opened again for the file-by-file pass is the one the recursive delete left
    same_mount,      // a directory on another mount is never entered
    no_follow,       // no link is followed to a directory (O_NOFOLLOW)
    // The run (cleaning_run.h).
    data_folder,  // before each cache folder, the data folder is still the one found or chosen
    // The Windows engine (fs_walk_win.h); those named wine_ are made under Wine only.
    wine_open,              // an entry opened is that entry itself: its object name is its folder's and its own
    wine_folder,            // a folder opened is the one listed, where it was (its inode and object name)
    wine_breaker,           // once the tree is seen changing, nothing more is deleted
    wine_mounts,            // a bind mount, seen in the mount table, is not entered
    single_link_read_only,  // the read-only attribute is cleared only of a file with one link
    one_component,          // a listed name that is not one component is never opened
};

inline constexpr std::array<std::string_view, 13> CHECK_NAMES = {
    "climb_dotdot", "climb_parent",          "reopen_by_name", "reopen_top",  "same_mount",
    "no_follow",    "data_folder",           "wine_open",      "wine_folder", "wine_breaker",
    "wine_mounts",  "single_link_read_only", "one_component"};

// Only in the build that proves the list (TARVEX_PROVE_CHECKS): whether the
// environment's TARVEX_SKIP_CHECK names `check` (safety_checks_switch.cpp).
bool check_switched_off(Check check);

// Whether `check` is made: always, but in that build when it is switched off.
template <class = void>
inline bool made(Check check) {
    if constexpr (CHECKS_SWITCHABLE)
        return !check_switched_off(check);
    else
        return true;
}

// The verdict of `check`; in that build, a pass when it is switched off.
inline bool checked(Check check, bool verdict) { return verdict || !made(check); }

}  // namespace tarvex
