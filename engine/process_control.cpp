#include "process_control.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "fs_engines.h"
#include "linux_calls.h"
#include "posix_fd.h"
#include "text.h"

namespace tarvex {
namespace {

constexpr std::string_view FIELD_SEPARATOR = "\",\"";
constexpr std::string_view WHITESPACE = " \t\n\r\f\v";

template <typename Number>
std::optional<Number> number_in(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The process id in the second field of a tasklist line, when the line has one.
std::optional<unsigned long> tasklist_pid(std::string_view line) {
    const auto separator = line.find(FIELD_SEPARATOR);
    if (separator == std::string_view::npos) return std::nullopt;
    line.remove_prefix(separator + FIELD_SEPARATOR.size());
    return number_in<unsigned long>(line.substr(0, line.find('"')));
}

}  // namespace

std::string tasklist_image_name(std::string_view line) {
    line = line.substr(0, line.find(FIELD_SEPARATOR));
    // Quotes first, then blanks: a blank before the opening quote keeps the quote.
    while (!line.empty() && line.front() == '"') line.remove_prefix(1);
    while (!line.empty() && line.back() == '"') line.remove_suffix(1);
    const auto first = line.find_first_not_of(WHITESPACE);
    if (first == std::string_view::npos) return {};
    const auto last = line.find_last_not_of(WHITESPACE);
    return std::string(line.substr(first, last - first + 1));
}

bool is_fivem_image(std::string_view name) {
    const std::string key = ascii_lower(name);
    if (key.starts_with("fivem_b")) return true;
    return std::any_of(FIVEM_PROCS.begin(), FIVEM_PROCS.end(),
                       [&](std::string_view p) { return ascii_lower(p) == key; });
}

TasklistListing parse_tasklist(std::string_view output) {
    TasklistListing listing;
    while (!output.empty()) {
        const auto end = output.find_first_of("\r\n");
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.find_first_not_of(WHITESPACE) == std::string_view::npos) continue;
        std::string name = tasklist_image_name(line);
        const auto pid = tasklist_pid(line);
        if (pid) listing.names_a_process = true;
        if (is_fivem_image(name)) listing.fivem.push_back({std::move(name), pid.value_or(0)});
    }
    return listing;
}

std::vector<std::string> fivem_processes_in(std::string_view output) {
    std::vector<std::string> names;
    for (TasklistProcess& process : parse_tasklist(output).fivem)
        if (std::find(names.begin(), names.end(), process.image) == names.end())
            names.push_back(std::move(process.image));
    return names;
}

std::string wine_image_name(std::string_view cmdline) {
    const std::string_view first = cmdline.substr(0, cmdline.find('\0'));
    const auto slash = first.find_last_of("\\/");
    return std::string(slash == std::string_view::npos ? first : first.substr(slash + 1));
}

// ---- /proc ----------------------------------------------------------------------

namespace {

// The state letter, flags and start time of /proc/PID/stat. The command
// name in parentheses may hold blanks and parentheses itself, so the fields
// are counted after the last ')': the state is field 3, the flags field 9,
// the start time field 22.
struct StatFields {
    char state = 0;
    unsigned long flags = 0;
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
        } else if (field == 9) {
            fields.flags = number_in<unsigned long>(value).value_or(0);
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

// The kernel's own threads (PF_KTHREAD) have an empty command line, as a
// process whose main thread has ended has.
constexpr unsigned long KERNEL_THREAD = 0x00200000;

// The stat fields of one of a /proc tree's processes or threads ("120", "120/task/121").
std::optional<StatFields> stat_of(const ProcTree& proc, const std::string& dir) {
    const auto stat = proc.read(dir + "/stat");
    return stat ? stat_fields(*stat) : std::nullopt;
}

// A process lives on in its other threads once its main thread has ended:
// the main thread's stat line then reads as a zombie and its command line
// as empty, as with a Windows program under Wine whose main thread called
// ExitThread. Whether a thread of process `pid` (not the main thread) has
// not ended, and the command line of the first such thread that still
// shows one.
struct OtherThreads {
    bool live = false;
    std::string cmdline;
};
OtherThreads other_threads(const ProcTree& proc, int pid) {
    OtherThreads found;
    const std::string tasks = std::to_string(pid) + "/task";
    for (const std::string& name : proc.names(tasks)) {
        const auto tid = number_in<int>(name);
        if (!tid || *tid == pid) continue;
        const std::string thread = tasks + "/" + name;
        const auto fields = stat_of(proc, thread);
        if (!fields || dead(fields->state)) continue;
        found.live = true;
        if (const auto cmdline = proc.read(thread + "/cmdline"); cmdline && !cmdline->empty()) {
            found.cmdline = *cmdline;
            break;
        }
    }
    return found;
}

}  // namespace

std::optional<unsigned> status_real_uid(std::string_view status) {
    // The line holds the real, effective, saved and file system user ids.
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

std::optional<WineProcess> fivem_process_at(const ProcTree& proc, int pid, unsigned uid) {
    const std::string dir = std::to_string(pid);
    // The command line first: it is all that most processes need read (under
    // Wine each read costs a trip to its server). All threads of a process
    // show the same one, so a process that shows another image than FiveM's
    // is none of FiveM's, whatever state it is in.
    auto cmdline = proc.read(dir + "/cmdline");
    if (!cmdline) return std::nullopt;
    if (!cmdline->empty() && !is_fivem_image(wine_image_name(*cmdline))) return std::nullopt;
    const auto fields = stat_of(proc, dir);
    if (!fields || (fields->flags & KERNEL_THREAD)) return std::nullopt;
    const auto status = proc.read(dir + "/status");
    if (!status || status_real_uid(*status) != uid) return std::nullopt;
    if (dead(fields->state) || cmdline->empty()) {
        cmdline = other_threads(proc, pid).cmdline;
        if (cmdline->empty()) return std::nullopt;
    }
    std::string image = wine_image_name(*cmdline);
    if (!is_fivem_image(image)) return std::nullopt;
    return WineProcess{pid, fields->start_time, std::move(image)};
}

std::vector<WineProcess> fivem_processes_under(const ProcTree& proc, unsigned uid, int self) {
    std::vector<WineProcess> found;
    for (const std::string& name : proc.names("")) {
        const auto pid = number_in<int>(name);
        if (!pid || *pid <= 0 || *pid == self) continue;
        if (auto process = fivem_process_at(proc, *pid, uid)) found.push_back(std::move(*process));
    }
    std::sort(found.begin(), found.end(), [](const WineProcess& a, const WineProcess& b) { return a.pid < b.pid; });
    return found;
}

bool wine_process_ended(const ProcTree& proc, const WineProcess& listed) {
    const auto fields = stat_of(proc, std::to_string(listed.pid));
    if (!fields || fields->start_time != listed.start_time) return true;
    return dead(fields->state) && !other_threads(proc, listed.pid).live;
}

std::string quote_windows_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

// ---- the Linux engine's processes ----------------------------------------------
// Every call below is the kernel's own (linux_calls.h): in the Windows
// executable they are made only under the Linux engine.

namespace {

namespace k = kernel;
using std::chrono::milliseconds;

constexpr const char* PROC = "/proc";
constexpr milliseconds KILL_WAIT{1000};    // for SIGKILL to take effect
constexpr std::size_t READ_LIMIT = 65536;  // enough for a first argument; a command line may be longer

// Up to READ_LIMIT bytes of a file, or nothing when it cannot be read.
std::optional<std::string> read_text(const std::string& path) {
    const Fd fd(k::openat(k::at::FDCWD, path.c_str(), k::o::RDONLY | k::o::CLOEXEC));
    if (!fd) return std::nullopt;
    return read_up_to(fd.get(), READ_LIMIT);
}

// One listed process to be stopped. With a pidfd it is pinned: the pidfd
// never names another process, even once the pid is reused. Without one,
// each signal goes only after the process has been found again unchanged.
class Target {
public:
    Target(const WineProcess& listed, const std::string& proc, unsigned uid)
        : listed_(listed), proc_(proc_tree(proc)), uid_(uid) {}

    // Pins the process where the kernel allows it; false when it has gone already.
    bool pin() {
        pidfd_.reset(k::pidfd_open(listed_.pid, 0));
        return pidfd_ || k::error() == k::err::NOSYS;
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
        if (pidfd_) return k::pidfd_send_signal(pidfd_.get(), sig) == 0;
        return k::kill(listed_.pid, sig) == 0;
    }

    // Waits until the process has ended, for `timeout` at most; true once it has.
    bool ended(milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (pidfd_) {
                k::PollFd wait{pidfd_.get(), k::POLL_READABLE, 0};
                const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
                const int ready = k::poll(&wait, 1, int(std::max<long long>(left.count(), 0)));
                if (ready > 0) return true;
                if (ready == 0) return false;
                if (k::error() != k::err::INTR) return false;
            } else {
                if (gone()) return true;
                if (std::chrono::steady_clock::now() >= deadline) return false;
                std::this_thread::sleep_for(milliseconds(10));
            }
        }
    }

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

ProcTree proc_tree(const std::string& proc) {
    return {[proc](const std::string& folder) { return linux_engine::entry_names(folder.empty() ? proc : proc + "/" + folder); },
            [proc](const std::string& file) { return read_text(proc + "/" + file); }};
}

std::vector<WineProcess> fivem_processes_under(const std::string& proc, unsigned uid, int self) {
    return fivem_processes_under(proc_tree(proc), uid, self);
}

std::vector<std::string> stop_processes(const std::vector<WineProcess>& processes, const std::string& proc,
                                        unsigned uid, bool pin) {
    std::vector<Target> asked;
    std::vector<WineProcess> signalled;
    for (const WineProcess& process : processes) {
        Target target(process, proc, uid);
        if (pin && !target.pin()) continue;
        if (!target.signal(k::SIGNAL_TERM)) continue;
        signalled.push_back(process);
        asked.push_back(std::move(target));
    }
    std::this_thread::sleep_for(STOP_GRACE);
    std::vector<Target*> forced;
    for (Target& target : asked)
        if (!target.ended(milliseconds(0)) && target.signal(k::SIGNAL_KILL)) forced.push_back(&target);
    const auto deadline = std::chrono::steady_clock::now() + KILL_WAIT;
    for (Target* target : forced)
        target->ended(std::max(milliseconds(0),
                               std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now())));
    return names_of(signalled);
}

std::vector<std::string> running_fivem_in_proc() {
    return names_of(fivem_processes_under(PROC, k::getuid(), k::getpid()));
}

std::vector<std::string> kill_fivem_in_proc() {
    return stop_processes(fivem_processes_under(PROC, k::getuid(), k::getpid()), PROC, k::getuid());
}

}  // namespace tarvex
