// The engine's operations as commands, so they can be timed next to du and rm.
// Usage: tarvex_bench size DIR [threads] | delete DIR [threads] | run DATA_DIR | idle

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cleaning_run.h"
#include "fs_ops.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "idle") == 0) return 0;
    if (argc < 3) {
        std::fprintf(stderr, "usage: tarvex_bench size|delete DIR [threads] | run DATA_DIR | idle\n");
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
    } else if (command == "run") {
        std::size_t messages = 0;
        tarvex::RunActions actions;
        actions.pause = [](auto) {};  // the run's 0.12 s pauses are not the engine's speed
        tarvex::cleaning_run(
            path, [&](tarvex::WorkerMessage) { ++messages; }, actions);
        std::printf("%zu messages\n", messages);
    } else {
        return 2;
    }
    return 0;
}
