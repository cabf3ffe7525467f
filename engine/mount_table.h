#pragma once
// The system's mount table, as /proc/<pid>/mountinfo gives it: read under
// Wine by the Windows engine, which cannot ask the kernel which folders are
// mount points (fs_walk_win.h), and fed by whatever the file holds.

#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// The mount points of `table`, one per line, in its order: each line's fifth
// field, with the octal escapes the kernel writes for a blank, a tab, a line
// end and a backslash ("\040", "\011", "\012", "\134") read back. A backslash
// that does not begin three octal digits is itself; a line of fewer than five
// fields names no mount point.
std::vector<std::string> mount_points(std::string_view table);

}  // namespace tarvex
