#pragma once
// Finding and stopping FiveM's processes: on Windows with its own "tasklist"
// and "taskkill", the system's process snapshot and, under Wine, the Unix
// side's /proc as Wine shows it (process_control_win.cpp); wherever the
// program does its Unix-side work with the Linux engine (the Linux build, and
// the Windows executable under Wine on a Linux host: uses_linux_engine,
// wine.h), FiveM run through Wine in any prefix, found in /proc and stopped
// with signals through the kernel's own calls (process_control.cpp). This
// header has the two calls, the rules and parsers that run on any system,
// and the Linux engine's seams for tests; the Windows seams have a header of
// their own, process_control_win.h.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// Image names of FiveM's processes (compared without regard to case);
// any image name beginning with "fivem_b" counts too.
inline constexpr std::array<std::string_view, 5> FIVEM_PROCS = {
    "FiveM.exe", "FiveM_GTAProcess.exe", "FiveM_ChromeBrowser.exe", "FiveM_DumpServer.exe", "CitizenFX_SubProcess.exe"};

// How long kill_fivem gives what it stopped to end: after taskkill on
// Windows; elsewhere between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds STOP_GRACE{1500};
// How long tasklist or taskkill may run on Windows before it is stopped.
inline constexpr std::chrono::milliseconds COMMAND_TIMEOUT{15000};

// The image name in one line of "tasklist /FO CSV /NH" output, or empty for a blank line.
std::string tasklist_image_name(std::string_view line);

// Whether an image name is one of FiveM's.
bool is_fivem_image(std::string_view name);

// FiveM's image names in a whole "tasklist" output, as printed, without
// repeats, in order of first appearance.
std::vector<std::string> fivem_processes_in(std::string_view tasklist_output);

// One line of "tasklist /FO CSV /NH" output that names one of FiveM's
// processes: the image name's bytes as printed (in the code page tasklist
// wrote) and the process id of the second field, 0 when there is none.
struct TasklistProcess {
    std::string image;
    unsigned long pid = 0;
    bool operator==(const TasklistProcess&) const = default;
};

// What a whole "tasklist" output lists: whether any line names a process at
// all (a process id in its second field, even where the name could not be
// printed), and every line that names one
// of FiveM's, in order, repeats included. Only ASCII is looked at, so the
// output is taken line by line as bytes: a name in another code page spoils
// its own line, never the others. A Windows process list is never empty, so
// one without a process has failed.
struct TasklistListing {
    bool names_a_process = false;
    std::vector<TasklistProcess> fivem;
};
TasklistListing parse_tasklist(std::string_view output);

// FiveM's image names running now, without repeats, in order of first
// appearance; empty when none. Only the current user's processes count.
// Under the Linux engine, the user's Wine processes in /proc, of every prefix.
// Otherwise (Windows, and the Windows engine under Wine) the names come from
// "tasklist", or from the system's process snapshot where tasklist fails or
// lists nothing; under Wine, FiveM run through Wine in any other prefix of the
// user's (found in /proc, as the Linux build finds it) counts too.
std::vector<std::string> running_fivem_processes();

// Of `running`, FiveM's names as running_fivem_processes gave them, those
// that this program cannot stop: with the Windows engine under Wine, the
// names that run only in another Wine prefix (/proc shows them, this
// prefix's listing does not), whose wine server no call of this prefix
// reaches. None on Windows itself, nor under the Linux engine, which stops
// FiveM in every prefix.
std::vector<std::string> fivem_out_of_reach(const std::vector<std::string>& running);

// Force-stops every FiveM process of the current user's, waits STOP_GRACE, and
// returns the names for which a stop ran. Under the Linux engine: SIGTERM,
// STOP_GRACE, SIGKILL to what is left, in every prefix; the names that were
// sent SIGTERM. Otherwise "taskkill" by image name with the process tree
// (under Wine without it: there a tree by parent ids may hold any process),
// then each FiveM process still there by its id; under Wine a FiveM of
// another prefix is beyond reach of the Windows calls and stays.
std::vector<std::string> kill_fivem();

// The Windows image name of a Wine process from its command line as /proc
// gives it (arguments each ended by a NUL): the last component, after a
// backslash or a slash, of the first argument. Empty when there is none.
std::string wine_image_name(std::string_view cmdline);

// ---- FiveM run through Wine, as /proc shows it ----------------------------------

// One of FiveM's processes run through Wine, as /proc shows it.
struct WineProcess {
    int pid = 0;
    unsigned long long start_time = 0;  // when it started, in clock ticks after boot
    std::string image;                  // its Windows image name
    bool operator==(const WineProcess&) const = default;
};

// A /proc tree as the listing reads it, by paths relative to its top with
// "/" between the parts ("" for the top, "120/status", "120/task/121/stat"):
// the names in one of its folders, and the text of one of its files, up to
// 64 KiB; no names, or nothing, where that cannot be read. The Linux engine
// reads /proc itself, through the kernel's calls (proc_tree below); the
// Windows engine under Wine reads it through Wine's view of the Unix side.
struct ProcTree {
    std::function<std::vector<std::string>(const std::string& folder)> names;
    std::function<std::optional<std::string>(const std::string& file)> read;
};

// The live processes of a /proc tree whose real user is `uid` and whose
// image name is one of FiveM's, by process id; `self` is never among them.
// A process runs until all its threads have ended: one whose main thread has
// ended (a zombie with an empty command line) is named by a live thread's.
std::vector<WineProcess> fivem_processes_under(const ProcTree& proc, unsigned uid, int self);

// Process `pid` of a /proc tree when it is a live FiveM process of user
// `uid`; entries that vanish or cannot be read mid-way count as no process.
std::optional<WineProcess> fivem_process_at(const ProcTree& proc, int pid, unsigned uid);

// Whether a listed process has ended: its pid is free, names a later
// process, or is a zombie in every thread. Only the stat lines decide: while
// a process exits its command line reads empty for a moment, long before it
// has ended.
bool wine_process_ended(const ProcTree& proc, const WineProcess& listed);

// The real user id on the "Uid:" line of a /proc status file's text.
std::optional<unsigned> status_real_uid(std::string_view status);

// One argument quoted by the rules Windows programs use to split their
// command line (backslashes doubled only before a quote).
std::string quote_windows_argument(std::string_view argument);

// ---- the Linux engine's processes, through the kernel's calls ----------------
// What running_fivem_processes and kill_fivem do under the Linux engine, and
// their seams for tests: any /proc tree, by its Unix path. Each system's
// process_control file passes the two calls here when the engine is the
// Linux one. No command is ever run, and nothing goes through the wine server.

// The /proc tree at the Unix path `proc`, read straight from the file system.
ProcTree proc_tree(const std::string& proc);

// fivem_processes_under (above) of the /proc tree at the Unix path `proc`.
std::vector<WineProcess> fivem_processes_under(const std::string& proc, unsigned uid, int self);

// Sends SIGTERM to each of `processes`, waits STOP_GRACE, sends SIGKILL to those
// still running and waits up to 1 s for them to end. A signal goes only to
// the process listed: pinned by a pidfd where the kernel has them (`pin`),
// and found in `proc` again with the same start time, user `uid` and a
// FiveM image name. Returns the image names sent SIGTERM, without repeats.
std::vector<std::string> stop_processes(const std::vector<WineProcess>& processes, const std::string& proc,
                                        unsigned uid, bool pin = true);

// running_fivem_processes and kill_fivem on /proc, for this program's user
// (the kernel's real user id), this program never among them.
std::vector<std::string> running_fivem_in_proc();
std::vector<std::string> kill_fivem_in_proc();

}  // namespace tarvex
