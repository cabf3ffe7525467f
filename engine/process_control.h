#pragma once
// Finding and stopping FiveM's processes: on Windows with its own "tasklist"
// and "taskkill"; elsewhere FiveM run through Wine, found in /proc and
// stopped with signals.

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "branding.h"

namespace tarvex {

// Image names of FiveM's processes (compared without regard to case);
// any image name beginning with "fivem_b" counts too.
inline constexpr std::array<std::string_view, 5> FIVEM_PROCS = {
    "FiveM.exe", "FiveM_GTAProcess.exe", "FiveM_ChromeBrowser.exe", "FiveM_DumpServer.exe",
    "CitizenFX_SubProcess.exe"};

// Creation flags of both commands: CREATE_NO_WINDOW, so no console flashes up.
inline constexpr unsigned long NO_WINDOW = IS_WINDOWS ? 0x08000000UL : 0UL;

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

#ifndef _WIN32
// One of FiveM's processes run through Wine, as /proc shows it.
struct WineProcess {
    int pid = 0;
    unsigned long long start_time = 0;  // when it started, in clock ticks after boot
    std::string image;                  // its Windows image name
    bool operator==(const WineProcess&) const = default;
};

// The live processes in a /proc tree whose real user is `uid` and whose
// image name is one of FiveM's, by process id; `self` is never among them.
// A process runs until all its threads have ended: one whose main thread has
// ended (a zombie with an empty command line) is named by a live thread's.
std::vector<WineProcess> fivem_processes_under(const std::filesystem::path& proc, unsigned uid, int self);

// Sends SIGTERM to each of `processes`, waits 1.5 s, sends SIGKILL to those
// still running and waits up to 1 s for them to end. A signal goes only to
// the process listed: pinned by a pidfd where the kernel has them (`pin`),
// and found in `proc` again with the same start time, user `uid` and a
// FiveM image name. Returns the image names sent SIGTERM, without repeats.
std::vector<std::string> stop_processes(const std::vector<WineProcess>& processes, const std::filesystem::path& proc,
                                        unsigned uid, bool pin = true);
#endif

// Where the two commands are found and how long each may run. By default
// they come from the Windows system directory; tests point them elsewhere.
struct ProcessCommands {
    std::filesystem::path tasklist;
    std::filesystem::path taskkill;
    std::chrono::milliseconds timeout{15000};
};
ProcessCommands default_process_commands();
void set_process_commands(std::optional<ProcessCommands> commands);

// One argument quoted by the rules Windows programs use to split their
// command line (backslashes doubled only before a quote).
std::string quote_windows_argument(std::string_view argument);

// Runs a program from its argument list (no shell, no console window) and
// returns its standard output decoded from the ANSI code page, or nothing
// when it cannot be started, outlives `timeout` (it is then stopped) or its
// output is not text. Windows only; elsewhere always nothing.
std::optional<std::string> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout);

}  // namespace tarvex
