// FiveM run through Wine: its processes found in /proc by the Windows image
// name Wine gives them, and stopped with signals. There is no tasklist or
// taskkill here; no command is ever run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "posix_fd.h"
#include "process_control.h"
#include "process_control_posix.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const fs::path PROC = "/proc";
constexpr milliseconds KILL_WAIT{1000};    // for SIGKILL to take effect
constexpr std::size_t READ_LIMIT = 65536;  // enough for a first argument; a command line may be longer

// Up to READ_LIMIT bytes of a file, or nothing when it cannot be read.
std::optional<std::string> read_text(const fs::path& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return read_up_to(fd.get(), READ_LIMIT);
}

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int pidfd_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    return int(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    (void)pidfd, (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

// One listed process to be stopped. With a pidfd it is pinned: the pidfd
// never names another process, even once the pid is reused. Without one,
// each signal goes only after the process has been found again unchanged.
class Target {
public:
    Target(const WineProcess& listed, const fs::path& proc, unsigned uid)
        : listed_(listed), proc_(proc_tree(proc)), uid_(uid) {}

    // Pins the process where the kernel allows it; false when it has gone already.
    bool pin() {
        pidfd_.reset(open_pidfd(listed_.pid));
        return pidfd_ || errno == ENOSYS;
    }

    // The process in /proc is still the one listed (checked after pinning, so
    // the pidfd cannot hold a process that took over the pid before it).
    bool unchanged() const {
        const auto now = fivem_process_at(proc_, listed_.pid, uid_);
        return now && now->start_time == listed_.start_time;
    }

    bool gone() const { return wine_process_ended(proc_, listed_); }

    bool signal(int sig) {
        if (!unchanged()) return false;
        if (pidfd_) return pidfd_signal(pidfd_.get(), sig) == 0;
        return ::kill(listed_.pid, sig) == 0;
    }

    // Waits until the process has ended, for `timeout` at most; true once it has.
    bool ended(milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (pidfd_) {
                pollfd wait{pidfd_.get(), POLLIN, 0};
                const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
                const int ready = ::poll(&wait, 1, int(std::max<long long>(left.count(), 0)));
                if (ready > 0) return true;
                if (ready == 0) return false;
                if (errno != EINTR) return false;
            } else {
                if (gone()) return true;
                if (std::chrono::steady_clock::now() >= deadline) return false;
                std::this_thread::sleep_for(milliseconds(10));
            }
        }
    }

    const WineProcess& listed() const { return listed_; }

private:
    WineProcess listed_;
    ProcTree proc_;
    unsigned uid_;
    Fd pidfd_;
};

std::vector<std::string> names_of(const std::vector<WineProcess>& processes) {
    std::vector<std::string> names;
    for (const WineProcess& process : processes)
        if (std::find(names.begin(), names.end(), process.image) == names.end()) names.push_back(process.image);
    return names;
}

}  // namespace

ProcTree proc_tree(const fs::path& proc) {
    return {[proc](const std::string& folder) {
                std::vector<std::string> names;
                std::error_code ec;
                fs::directory_iterator it(folder.empty() ? proc : proc / folder, ec), end;
                for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().native());
                return names;
            },
            [proc](const std::string& file) { return read_text(proc / file); }};
}

std::vector<WineProcess> fivem_processes_under(const fs::path& proc, unsigned uid, int self) {
    return fivem_processes_under(proc_tree(proc), uid, self);
}

std::vector<std::string> stop_processes(const std::vector<WineProcess>& processes, const fs::path& proc, unsigned uid,
                                        bool pin) {
    std::vector<Target> asked;
    std::vector<WineProcess> signalled;
    for (const WineProcess& process : processes) {
        Target target(process, proc, uid);
        if (pin && !target.pin()) continue;
        if (!target.signal(SIGTERM)) continue;
        signalled.push_back(process);
        asked.push_back(std::move(target));
    }
    std::this_thread::sleep_for(STOP_GRACE);
    std::vector<Target*> forced;
    for (Target& target : asked)
        if (!target.ended(milliseconds(0)) && target.signal(SIGKILL)) forced.push_back(&target);
    const auto deadline = std::chrono::steady_clock::now() + KILL_WAIT;
    for (Target* target : forced)
        target->ended(std::max(milliseconds(0),
                               std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now())));
    return names_of(signalled);
}

std::vector<std::string> running_fivem_processes() {
    return names_of(fivem_processes_under(PROC, ::getuid(), ::getpid()));
}

std::vector<std::string> fivem_out_of_reach(const std::vector<std::string>&) { return {}; }

std::vector<std::string> kill_fivem() {
    return stop_processes(fivem_processes_under(PROC, ::getuid(), ::getpid()), PROC, ::getuid());
}

}  // namespace tarvex
