#pragma once
// Finding and stopping FiveM's processes with Windows' own "tasklist" and
// "taskkill". On other systems nothing is listed and nothing is stopped.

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

// FiveM's processes running now; empty when none, or when listing fails.
std::vector<std::string> running_fivem_processes();

// Force-stops every FiveM process by image name, waits 1.5 s, and returns
// the names for which a stop command ran to its end.
std::vector<std::string> kill_fivem();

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
