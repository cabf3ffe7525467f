#pragma once
// One cleaning run: stop FiveM if it runs, delete the three cache folders,
// add up the space freed, and report every step as a WorkerMessage.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fs_ops.h"
#include "run_lock.h"
#include "types.h"

namespace tarvex {

using Post = std::function<void(WorkerMessage)>;

// What a run asks of the system. The defaults are the real operations;
// tests put stand-ins in their place.
struct RunActions {
    std::function<std::vector<std::string>()> running_processes = running_processes_now;
    std::function<std::vector<std::string>()> kill_processes = kill_processes_now;
    std::function<std::uint64_t(const std::filesystem::path&)> measure = measure_now;
    std::function<DeleteResult(const std::filesystem::path&)> remove = remove_now;
    std::function<void(std::chrono::milliseconds)> pause = pause_now;
    // Held for the whole run; a folder that another run holds is not cleaned.
    std::function<RunLock(const std::filesystem::path&)> lock = lock_now;

    static std::vector<std::string> running_processes_now();
    static std::vector<std::string> kill_processes_now();
    static std::uint64_t measure_now(const std::filesystem::path& path);
    static DeleteResult remove_now(const std::filesystem::path& path);
    static void pause_now(std::chrono::milliseconds duration);
    static RunLock lock_now(const std::filesystem::path& data_path);
};

// Carries out a whole run on the calling thread for the data folder
// `data_path`, handing each message to `post` in order; the last is always
// msg::Done, posted once the folder's lock is let go. A folder that another
// run (in this or another copy of the program) is cleaning is left alone:
// the run says so and ends. Never throws: an unforeseen failure becomes log lines.
void cleaning_run(const std::filesystem::path& data_path, const Post& post, const RunActions& actions = {});

// A failure as lines of text: its message, then where it happened.
std::string describe_failure(const std::exception_ptr& failure);

}  // namespace tarvex
