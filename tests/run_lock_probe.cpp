// The Linux build's side of the run lock, for the Windows tests under Wine
// (tests/windows/test_run_lock_wine.cpp), which start it as Wine starts a
// Unix program. It answers on its standard output, one word a line.
//
//   run_lock_probe where                      the shared lock's folder, as this build finds it
//   run_lock_probe try DATA HOME              the state of the shared lock for DATA in HOME's
//                                             .cache/TarvexRPG, taken and let go at once: held,
//                                             busy, unavailable, or shared_unavailable and why
//   run_lock_probe hold DATA HOME RELEASE     the same, held until the file RELEASE appears
//                                             (a minute at most), then "released"
//   run_lock_probe immutable PATH on|off      sets or clears PATH's immutable flag (chattr +i or
//                                             -i), for a folder that not even root can write in;
//                                             exits with 0 when it could

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
        case tarvex::RunLock::State::shared_unavailable: return "shared_unavailable";
        case tarvex::RunLock::State::unavailable: break;
    }
    return "unavailable";
}

bool set_immutable(const char* path, bool on) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    using tarvex::RunLock;
    if (argc == 2 && std::strcmp(argv[1], "where") == 0) {
        const auto folder = tarvex::shared_lock_folder();
        std::printf("%s\n", folder ? folder->c_str() : "");
        return folder ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "immutable") == 0)
        return set_immutable(argv[2], std::strcmp(argv[3], "on") == 0) ? 0 : 1;
    const bool hold = argc == 5 && std::strcmp(argv[1], "hold") == 0;
    if (!hold && !(argc == 4 && std::strcmp(argv[1], "try") == 0)) {
        std::fprintf(stderr,
                     "usage: run_lock_probe where | try DATA HOME | hold DATA HOME RELEASE | immutable PATH on|off\n");
        return 2;
    }
    {
        const RunLock lock = RunLock::acquire(argv[2], std::nullopt, std::filesystem::path(argv[3]));
        std::printf("%s%s%s\n", word(lock.state()), lock.problem().empty() ? "" : ": ", lock.problem().c_str());
        std::fflush(stdout);
        if (hold) {
            for (int waited = 0; waited < 6000 && !std::filesystem::exists(argv[4]); ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (hold) std::printf("released\n");
    return 0;
}
