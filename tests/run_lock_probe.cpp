// The Linux build's side of the run lock, for the Windows tests under Wine
// (tests/windows/test_run_lock_wine.cpp), which start it as Wine starts a
// Unix program. It answers on its standard output, one word a line.
//
//   run_lock_probe where                      the shared lock's folder, as this build finds it
//   run_lock_probe try DATA SHARED            the state of the shared lock for DATA in SHARED,
//                                             taken and let go at once: held, busy or unavailable
//   run_lock_probe hold DATA SHARED RELEASE   the same, held until the file RELEASE appears
//                                             (a minute at most), then "released"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "run_lock.h"

namespace {

const char* word(tarvex::RunLock::State state) {
    switch (state) {
        case tarvex::RunLock::State::held: return "held";
        case tarvex::RunLock::State::busy: return "busy";
        case tarvex::RunLock::State::unavailable: break;
    }
    return "unavailable";
}

}  // namespace

int main(int argc, char** argv) {
    using tarvex::RunLock;
    if (argc == 2 && std::strcmp(argv[1], "where") == 0) {
        const auto folder = tarvex::shared_lock_folder();
        std::printf("%s\n", folder ? folder->c_str() : "");
        return folder ? 0 : 1;
    }
    const bool hold = argc == 5 && std::strcmp(argv[1], "hold") == 0;
    if (!hold && !(argc == 4 && std::strcmp(argv[1], "try") == 0)) {
        std::fprintf(stderr, "usage: run_lock_probe where | try DATA SHARED | hold DATA SHARED RELEASE\n");
        return 2;
    }
    {
        const RunLock lock = RunLock::acquire(argv[2], std::nullopt, std::filesystem::path(argv[3]));
        std::printf("%s\n", word(lock.state()));
        std::fflush(stdout);
        if (hold) {
            for (int waited = 0; waited < 6000 && !std::filesystem::exists(argv[4]); ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (hold) std::printf("released\n");
    return 0;
}
