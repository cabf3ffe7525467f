#pragma once
// How running_fivem_processes and kill_fivem find and stop FiveM run through
// Wine on POSIX systems, on any /proc tree, so tests can give them one of
// their own (process_control_posix.cpp).

#include <filesystem>
#include <string>
#include <vector>

#include "process_control.h"

namespace tarvex {

// The /proc tree at `proc`, read straight from the file system.
ProcTree proc_tree(const std::filesystem::path& proc);

// fivem_processes_under (process_control.h) of the /proc tree at `proc`.
std::vector<WineProcess> fivem_processes_under(const std::filesystem::path& proc, unsigned uid, int self);

// Sends SIGTERM to each of `processes`, waits STOP_GRACE, sends SIGKILL to those
// still running and waits up to 1 s for them to end. A signal goes only to
// the process listed: pinned by a pidfd where the kernel has them (`pin`),
// and found in `proc` again with the same start time, user `uid` and a
// FiveM image name. Returns the image names sent SIGTERM, without repeats.
std::vector<std::string> stop_processes(const std::vector<WineProcess>& processes, const std::filesystem::path& proc,
                                        unsigned uid, bool pin = true);

}  // namespace tarvex
