#pragma once
// How running_fivem_processes and kill_fivem find and stop FiveM run through
// Wine on POSIX systems, on any /proc tree, so tests can give them one of
// their own (process_control_posix.cpp).

#include <filesystem>
#include <string>
#include <vector>

namespace tarvex {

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

}  // namespace tarvex
