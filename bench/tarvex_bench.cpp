// The engine's operations as commands, so they can be timed next to du and rm.
// Usage: tarvex_bench size DIR [threads] | delete DIR [threads] | run DATA_DIR LOCK_DIR | idle
//
// A run here stops no process and takes no lock of anyone else's: FiveM's
// processes are listed as a run lists them, but reported as not running, so
// nothing is ever stopped (a player's FiveM, or another job's stand-in for it,
// running as the same user); the run's locks are taken in LOCK_DIR, a folder
// of the benchmark's own.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "cleaning_run.h"
#include "fs_ops.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "idle") == 0) return 0;
    if (argc < 3) {
        std::fprintf(stderr, "usage: tarvex_bench size|delete DIR [threads] | run DATA_DIR LOCK_DIR | idle\n");
        return 2;
    }
    const std::string command = argv[1];
    const std::filesystem::path path = argv[2];
    const unsigned threads = argc > 3 ? unsigned(std::atoi(argv[3])) : 0;
    if (command == "size") {
        std::printf("%llu\n", static_cast<unsigned long long>(tarvex::folder_size(path, threads)));
    } else if (command == "delete") {
        const auto result = tarvex::delete_tree(path, threads);
        if (!result.gone) return 1;
    } else if (command == "run" && argc == 4) {
        std::size_t messages = 0;
        bool locked = false, failed = false;
        tarvex::RunActions actions;
        actions.running_processes = [] {
            (void)tarvex::RunActions::running_processes_now();
            return std::vector<std::string>{};
        };
        actions.kill_processes = [] { return std::vector<std::string>{}; };
        const std::filesystem::path locks = argv[3];
        actions.lock = [&](const std::filesystem::path& data) {
            auto lock = tarvex::RunLock::acquire(data, locks, locks);
            locked = lock.state() == tarvex::RunLock::State::held;
            return lock;
        };
        actions.pause = [](auto) {};  // the run's 0.12 s pauses are not the engine's speed
        tarvex::cleaning_run(
            path,
            [&](tarvex::WorkerMessage message) {
                ++messages;
                failed = failed || std::holds_alternative<tarvex::msg::Error>(message);
            },
            actions);
        std::printf("%zu messages\n", messages);
        // A run that did not hold its lock, or did not clean, is not the run being timed.
        if (!locked || failed) return 1;
    } else {
        return 2;
    }
    return 0;
}
