#pragma once
// How running_fivem_processes and kill_fivem run tasklist and taskkill on
// Windows, and where they find them, so tests can put stand-ins in their
// place (process_control_win.cpp).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvex {

// Where the two commands are found and how long each may run. By default
// they come from the Windows system directory; tests point them elsewhere.
struct ProcessCommands {
    std::filesystem::path tasklist;
    std::filesystem::path taskkill;
    std::chrono::milliseconds timeout{15000};
};
ProcessCommands default_process_commands();
void set_process_commands(std::optional<ProcessCommands> commands);

// Runs a program from its argument list (no shell, no console window) and
// returns its standard output decoded from the ANSI code page, or nothing
// when it cannot be started, outlives `timeout` (it is then stopped) or its
// output is not text.
std::optional<std::string> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout);

}  // namespace tarvex
