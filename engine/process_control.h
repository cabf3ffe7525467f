#pragma once
// Finding and stopping FiveM's processes: on Windows with its own "tasklist"
// and "taskkill" (process_control_win.cpp); elsewhere FiveM run through Wine,
// found in /proc and stopped with signals (process_control_posix.cpp). This
// header has the two calls, and the rules and parsers that run on any system;
// each system's seams for tests have a header of their own,
// process_control_win.h and process_control_posix.h.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// Image names of FiveM's processes (compared without regard to case);
// any image name beginning with "fivem_b" counts too.
inline constexpr std::array<std::string_view, 5> FIVEM_PROCS = {
    "FiveM.exe", "FiveM_GTAProcess.exe", "FiveM_ChromeBrowser.exe", "FiveM_DumpServer.exe", "CitizenFX_SubProcess.exe"};

// The image name in one line of "tasklist /FO CSV /NH" output, or empty for a blank line.
std::string tasklist_image_name(std::string_view line);

// Whether an image name is one of FiveM's.
bool is_fivem_image(std::string_view name);

// FiveM's image names in a whole "tasklist" output, as printed, without
// repeats, in order of first appearance.
std::vector<std::string> fivem_processes_in(std::string_view tasklist_output);

// FiveM's image names running now, without repeats, in order of first
// appearance; empty when none, or when listing fails. Elsewhere than on
// Windows, only the current user's Wine processes count.
std::vector<std::string> running_fivem_processes();

// Force-stops every FiveM process by image name, waits 1.5 s, and returns
// the names for which a stop command ran to its end. Elsewhere: SIGTERM,
// 1.5 s, SIGKILL to what is left; the names that were sent SIGTERM.
std::vector<std::string> kill_fivem();

// The Windows image name of a Wine process from its command line as /proc
// gives it (arguments each ended by a NUL): the last component, after a
// backslash or a slash, of the first argument. Empty when there is none.
std::string wine_image_name(std::string_view cmdline);

// One argument quoted by the rules Windows programs use to split their
// command line (backslashes doubled only before a quote).
std::string quote_windows_argument(std::string_view argument);

}  // namespace tarvex
