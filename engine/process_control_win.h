#pragma once
// How running_fivem_processes and kill_fivem run tasklist and taskkill on
// Windows, where they find them, and where they read the Unix side's /proc
// under Wine, so tests can put stand-ins in their place
// (process_control_win.cpp). Under the Linux engine none of it is used.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process_control.h"

namespace tarvex {

// Where the two commands are found and how long each may run, and, under
// Wine, the folder through which /proc is read (empty: not read). By default
// the commands come from the Windows system directory and /proc is Wine's
// view of the real one; tests point them elsewhere.
struct ProcessCommands {
    std::filesystem::path tasklist;
    std::filesystem::path taskkill;
    std::chrono::milliseconds timeout = COMMAND_TIMEOUT;
    std::filesystem::path unix_proc;
};
ProcessCommands default_process_commands();
void set_process_commands(std::optional<ProcessCommands> commands);

// What a command that ran to its end gave: its standard output's bytes and its exit code.
struct CommandResult {
    std::string output;
    unsigned long exit_code = 0;
};

// Runs a program from its argument list (no shell, no console window) and
// returns its standard output and exit code, or nothing when it cannot be
// started or outlives `timeout` (it is then stopped).
std::optional<CommandResult> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds timeout);

}  // namespace tarvex
