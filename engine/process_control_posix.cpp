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
#include <charconv>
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
constexpr milliseconds GRACE{1500};        // as long as the wait after taskkill on Windows
constexpr milliseconds KILL_WAIT{1000};    // for SIGKILL to take effect
constexpr std::size_t READ_LIMIT = 65536;  // enough for a first argument; a command line may be longer

// Up to READ_LIMIT bytes of a file, or nothing when it cannot be read.
std::optional<std::string> read_text(const fs::path& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return read_up_to(fd.get(), READ_LIMIT);
}

template <typename Number>
std::optional<Number> number_in(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The real user id on the "Uid:" line of /proc/PID/status (real, effective, saved, file system).
std::optional<unsigned> real_uid(std::string_view status) {
    for (std::size_t at = 0; at < status.size();) {
        const auto end = std::min(status.find('\n', at), status.size());
        std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("Uid:")) continue;
        line.remove_prefix(4);
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) return std::nullopt;
        line.remove_prefix(first);
        return number_in<unsigned>(line.substr(0, line.find_first_of(" \t")));
    }
    return std::nullopt;
}

// The state letter and start time of /proc/PID/stat. The command name in
// parentheses may hold blanks and parentheses itself, so the fields are
// counted after the last ')': the state is field 3, the start time field 22.
struct StatFields {
    char state = 0;
    unsigned long long start_time = 0;
};
std::optional<StatFields> stat_fields(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    StatFields fields;
    for (int field = 3; field <= 22; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        const std::string_view value = rest.substr(0, rest.find_first_of(" \n"));
        rest.remove_prefix(value.size());
        if (field == 3) {
            if (value.size() != 1) return std::nullopt;
            fields.state = value[0];
        } else if (field == 22) {
            const auto start = number_in<unsigned long long>(value);
            if (!start) return std::nullopt;
            fields.start_time = *start;
        }
    }
    return fields;
}

// A zombie (or a dead task) has ended already and cannot be stopped.
bool dead(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// The stat fields of one of a /proc tree's processes or threads.
std::optional<StatFields> stat_of(const fs::path& dir) {
    const auto stat = read_text(dir / "stat");
    return stat ? stat_fields(*stat) : std::nullopt;
}

// A process lives on in its other threads once its main thread has ended:
// the main thread's stat line then reads as a zombie and its command line
// as empty, as with a Windows program under Wine whose main thread called
// ExitThread. Whether a thread of process `dir` (not the main thread
// `pid`) has not ended, and the command line of the first such thread
// that still shows one.
struct OtherThreads {
    bool live = false;
    std::string cmdline;
};
OtherThreads other_threads(const fs::path& dir, int pid) {
    OtherThreads found;
    std::error_code ec;
    fs::directory_iterator it(dir / "task", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto tid = number_in<int>(it->path().filename().native());
        if (!tid || *tid == pid) continue;
        const auto fields = stat_of(it->path());
        if (!fields || dead(fields->state)) continue;
        found.live = true;
        if (const auto cmdline = read_text(it->path() / "cmdline"); cmdline && !cmdline->empty()) {
            found.cmdline = *cmdline;
            break;
        }
    }
    return found;
}

// Process `pid` of a /proc tree when it is a live FiveM process of user `uid`.
// Entries that vanish or cannot be read mid-way count as no process.
std::optional<WineProcess> fivem_process(const fs::path& proc, int pid, unsigned uid) {
    const fs::path dir = proc / std::to_string(pid);
    const auto status = read_text(dir / "status");
    if (!status || real_uid(*status) != uid) return std::nullopt;
    const auto fields = stat_of(dir);
    if (!fields) return std::nullopt;
    auto cmdline = read_text(dir / "cmdline");
    if (!cmdline) return std::nullopt;
    // A kernel thread's command line is empty too, and it has no other threads.
    if (dead(fields->state) || cmdline->empty()) {
        cmdline = other_threads(dir, pid).cmdline;
        if (cmdline->empty()) return std::nullopt;
    }
    std::string image = wine_image_name(*cmdline);
    if (!is_fivem_image(image)) return std::nullopt;
    return WineProcess{pid, fields->start_time, std::move(image)};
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
    Target(const WineProcess& listed, const fs::path& proc, unsigned uid) : listed_(listed), proc_(proc), uid_(uid) {}

    // Pins the process where the kernel allows it; false when it has gone already.
    bool pin() {
        pidfd_.reset(open_pidfd(listed_.pid));
        return pidfd_ || errno == ENOSYS;
    }

    // The process in /proc is still the one listed (checked after pinning, so
    // the pidfd cannot hold a process that took over the pid before it).
    bool unchanged() const {
        const auto now = fivem_process(proc_, listed_.pid, uid_);
        return now && now->start_time == listed_.start_time;
    }

    // The listed process has ended: its pid is free, names a later process,
    // or is a zombie in every thread. Only the stat lines decide: while a
    // process exits its command line reads empty for a moment, long before
    // it has ended.
    bool gone() const {
        const fs::path dir = proc_ / std::to_string(listed_.pid);
        const auto fields = stat_of(dir);
        if (!fields || fields->start_time != listed_.start_time) return true;
        return dead(fields->state) && !other_threads(dir, listed_.pid).live;
    }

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
    fs::path proc_;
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

std::vector<WineProcess> fivem_processes_under(const fs::path& proc, unsigned uid, int self) {
    std::vector<WineProcess> found;
    std::error_code ec;
    fs::directory_iterator it(proc, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto pid = number_in<int>(it->path().filename().native());
        if (!pid || *pid <= 0 || *pid == self) continue;
        if (auto process = fivem_process(proc, *pid, uid)) found.push_back(std::move(*process));
    }
    std::sort(found.begin(), found.end(), [](const WineProcess& a, const WineProcess& b) { return a.pid < b.pid; });
    return found;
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
    std::this_thread::sleep_for(GRACE);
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

std::vector<std::string> kill_fivem() {
    return stop_processes(fivem_processes_under(PROC, ::getuid(), ::getpid()), PROC, ::getuid());
}

}  // namespace tarvex
