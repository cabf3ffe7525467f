// Process control on Windows, run under Wine: stand-ins for tasklist and
// taskkill, the system's own commands and its process snapshot against
// stand-ins for FiveM's processes, and FiveM in another Wine prefix.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>

#include "branding.h"
#include "cleaning_run.h"
#include "fs_ops.h"
#include "process_control.h"
#include "process_control_win.h"
#include "temp_dir.h"
#include "text.h"
#include "text_win.h"
#include "unix_run.h"
#include "windows_test_support.h"
#include "win_handle.h"
#include "wine.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::beside_me;
using testing::read_all;
using testing::ScopedEnv;
using testing::TempDir;
using testing::unix_run;
using testing::write_file;

// ---- Process control ------------------------------------------------------------

// How many processes of the image `name` the system's snapshot holds.
std::size_t running_now(const std::string& name) {
    std::size_t count = 0;
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (ascii_lower(narrow(entry.szExeFile)) == ascii_lower(name)) ++count;
    return count;
}

// Stand-ins for FiveM's processes and for others: stand_in.exe copied under
// their names into a folder of the test's own, started in a job that ends
// them all, with every process they start, once the test ends, whatever fails.
class StandIns {
public:
    StandIns() {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    ~StandIns() {
        TerminateJobObject(job_.get(), 1);
        // Their files go with the folder once they have ended.
        for (int i = 0; i < 500 && std::any_of(names_.begin(), names_.end(), running_now); ++i) Sleep(10);
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    // The stand-in named `name` as the first word of a command line.
    std::string program(const std::string& name) {
        const fs::path copy = dir_ / name;
        if (!fs::exists(copy)) {
            fs::copy_file(beside_me(L"stand_in.exe"), copy);
            names_.push_back(name);
        }
        return quote_windows_argument(path_text(copy));
    }
    // Starts the stand-in `name` with `args` (see stand_in.cpp); its process,
    // held until the test ends.
    HANDLE start(const std::string& name, const std::vector<std::string>& args = {}) {
        std::string command = program(name);
        for (const std::string& arg : args) command += " " + quote_windows_argument(arg);
        std::wstring line = widen(command);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                            &started))
            return nullptr;
        AssignProcessToJobObject(job_.get(), started.hProcess);
        ResumeThread(started.hThread);
        CloseHandle(started.hThread);
        processes_.emplace_back(started.hProcess);
        return started.hProcess;
    }
    // FiveM's tree as FiveM starts it: the game process with two browser
    // helpers, and a third helper beside it. FiveM.exe's process.
    HANDLE start_fivem() {
        const std::string browser = program("FiveM_ChromeBrowser.exe");
        return start("FiveM.exe", {program("FiveM_b2944_GTAProcess.exe") + " " + browser + " " + browser, browser});
    }
    // Waits up to 10 s until the snapshot holds as many processes of each name as given.
    static bool wait_for(const std::map<std::string, std::size_t>& counts) {
        const auto reached = [&] {
            return std::all_of(counts.begin(), counts.end(),
                               [](const auto& c) { return running_now(c.first) == c.second; });
        };
        for (int i = 0; i < 1000 && !reached(); ++i) Sleep(10);
        return reached();
    }

private:
    TempDir dir_;
    Handle job_{CreateJobObjectW(nullptr, nullptr)};
    std::vector<Handle> processes_;
    std::vector<std::string> names_;
};

const std::map<std::string, std::size_t> FIVEM_TREE = {
    {"FiveM.exe", 1}, {"FiveM_b2944_GTAProcess.exe", 1}, {"FiveM_ChromeBrowser.exe", 3}};
const std::vector<std::string> FIVEM_TREE_NAMES = {"FiveM.exe", "FiveM_b2944_GTAProcess.exe",
                                                   "FiveM_ChromeBrowser.exe"};

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A whole cleaning run of `data` with the engine's own process control; its log lines.
std::vector<std::string> run_logs(const fs::path& data) {
    TempDir appdata;  // the run's lock lives beside the setting
    ScopedEnv appdata_env("APPDATA", path_text(appdata.path()).c_str());
    std::vector<std::string> logs;
    cleaning_run(data, [&](WorkerMessage m) {
        if (const auto* log = std::get_if<msg::Log>(&m)) logs.push_back(log->text);
    });
    return logs;
}

bool logged(const std::vector<std::string>& logs, const std::string& line) {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

// The names that the first log line `before` + list + `after` lists, sorted:
// the log names them in the listing's order, which is the system's (Wine 10
// gives a new process the lowest free id).
std::vector<std::string> logged_names(const std::vector<std::string>& logs, const std::string& before,
                                      const std::string& after = "") {
    for (const std::string& line : logs) {
        if (!line.starts_with(before) || !line.ends_with(after) || line.size() < before.size() + after.size()) continue;
        std::vector<std::string> names;
        std::string_view list(line);
        list = list.substr(before.size(), list.size() - before.size() - after.size());
        for (std::size_t comma; (comma = list.find(", ")) != std::string_view::npos; list.remove_prefix(comma + 2))
            names.emplace_back(list.substr(0, comma));
        names.emplace_back(list);
        return sorted(names);
    }
    return {};
}

// A FiveM data folder with its three caches.
void make_caches(const fs::path& data) {
    write_file(data / "cache" / "db" / "blob", 1000);
    write_file(data / "server-cache" / "a.rpf", 100);
    fs::create_directories(data / "server-cache-priv");
}

class ProcessCommandsTest : public ::testing::Test {
protected:
    ProcessCommandsTest() { use_proc({}); }
    ~ProcessCommandsTest() override { set_process_commands(std::nullopt); }
    void listing(const std::string& bytes) { std::ofstream(dir / "output.txt", std::ios::binary) << bytes; }
    // The stand-in commands, and `proc` as /proc (empty: none).
    void use_proc(const fs::path& proc) {
        set_process_commands(ProcessCommands{beside_me(L"fake_command.exe"), beside_me(L"arg_recorder.exe"),
                                             std::chrono::milliseconds(3000), proc});
    }

    TempDir dir;
    ScopedEnv output{"TARVEX_FAKE_OUTPUT", path_text(dir / "output.txt").c_str()};
    ScopedEnv record{"TARVEX_FAKE_RECORD", path_text(dir / "record.txt").c_str()};
};

TEST_F(ProcessCommandsTest, ListingFromTheCommandsOutput) {
    ASSERT_EQ(GetACP(), 1252u) << "the stand-in's bytes are written for code page 1252";
    listing(
        "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
        "\r\n"
        "\"FiveM.exe\",\"1234\",\"Console\",\"1\",\"250,000 K\"\r\n"
        "\"fivem.exe\",\"1235\",\"Console\",\"1\",\"1 K\"\r\n"
        "\"FiveM.exe\",\"1236\",\"Console\",\"1\",\"1 K\"\r\n"
        "   \r\n"
        "\"Caf\xe9.exe\",\"7\",\"Console\",\"1\",\"1 K\"\r\n"
        "\"FIVEM_b2944_\xe9.exe\",\"8\",\"Console\",\"1\",\"1 K\"\r\n");
    EXPECT_EQ(running_fivem_processes(),
              (std::vector<std::string>{"FiveM.exe", "fivem.exe", "FIVEM_b2944_\xc3\xa9.exe"}));
}

TEST_F(ProcessCommandsTest, OnlyStandardOutputIsTheListing) {
    listing("\"Notepad.exe\",\"10\",\"Console\",\"1\",\"1 K\"\r\n");
    std::ofstream(dir / "error.txt", std::ios::binary) << "\"FiveM.exe\",\"11\",\"Console\",\"1\",\"1 K\"\r\n";
    ScopedEnv error("TARVEX_FAKE_ERROR", path_text(dir / "error.txt").c_str());
    EXPECT_TRUE(running_fivem_processes().empty());
    listing("\"FiveM.exe\",\"12\",\"Console\",\"1\",\"1 K\"\r\n");
    EXPECT_EQ(running_fivem_processes(), std::vector<std::string>{"FiveM.exe"});
}

TEST_F(ProcessCommandsTest, ACommandThatOutlivesItsTimeOutIsStopped) {
    listing("\"FiveM.exe\",\"1\"\r\n");
    ScopedEnv sleep("TARVEX_FAKE_SLEEP_MS", "60000");
    ScopedEnv pid_file("TARVEX_FAKE_PID", path_text(dir / "pid.txt").c_str());
    EXPECT_TRUE(running_fivem_processes().empty());
    const DWORD pid = DWORD(std::stoul(read_all(dir / "pid.txt")));
    const Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // Gone already, or ending: it was stopped, not left to run out its minute.
    if (process) {
        EXPECT_EQ(WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0);
    }
}

// taskkill's arguments: each name on its own, with the tree (/T) on Windows
// only (see UnderWineAProcessWhoseParentIdNamesFiveMIsLeft).
std::string taskkill_args(const std::string& name) { return (under_wine() ? "/F|/IM|" : "/F|/T|/IM|") + name + "\n"; }

TEST_F(ProcessCommandsTest, StoppingPassesEachNameQuoted) {
    listing("\"FiveM.exe\",\"1\"\r\n\"FiveM_b2944 with space.exe\",\"2\"\r\n");
    EXPECT_EQ(kill_fivem(), (std::vector<std::string>{"FiveM.exe", "FiveM_b2944 with space.exe"}));
    EXPECT_EQ(read_all(dir / "record.txt"), taskkill_args("FiveM.exe") + taskkill_args("FiveM_b2944 with space.exe"));
}

TEST_F(ProcessCommandsTest, AMissingCommandListsAndStopsNothing) {
    listing("\"FiveM.exe\",\"1\"\r\n");
    set_process_commands(ProcessCommands{
        beside_me(L"fake_command.exe"), dir / "no-such-taskkill.exe", std::chrono::milliseconds(3000), {}});
    EXPECT_TRUE(kill_fivem().empty());
    set_process_commands(ProcessCommands{
        dir / "no-such-tasklist.exe", beside_me(L"arg_recorder.exe"), std::chrono::milliseconds(3000), {}});
    EXPECT_TRUE(running_fivem_processes().empty());
}

// A tasklist that works decides alone; one that cannot run, outlives its
// time-out or lists no process at all (Wine 8's prints nothing) leaves it to
// the system's process snapshot, by the same name rule.
TEST_F(ProcessCommandsTest, WhereTasklistListsNothingTheSnapshotDoes) {
    StandIns stand_ins;
    stand_ins.start_fivem();
    stand_ins.start("NotFiveM.exe");
    auto counts = FIVEM_TREE;
    counts["NotFiveM.exe"] = 1;
    ASSERT_TRUE(StandIns::wait_for(counts));
    const struct {
        const char* what;
        std::string output;
        ProcessCommands commands;
        bool snapshot;
    } cases[] = {
        {"a listing without FiveM",
         "\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n",
         {beside_me(L"fake_command.exe"), {}, std::chrono::milliseconds(3000), {}},
         false},
        {"no output", "", {beside_me(L"fake_command.exe"), {}, std::chrono::milliseconds(3000), {}}, true},
        {"no line naming a process",
         "\r\n  \r\nINFO: No tasks are running.\r\n\"FiveM\",\"x\"\r\n",
         {beside_me(L"fake_command.exe"), {}, std::chrono::milliseconds(3000), {}},
         true},
        {"no tasklist", "", {dir / "no-such-tasklist.exe", {}, std::chrono::milliseconds(3000), {}}, true},
    };
    for (const auto& c : cases) {
        listing(c.output);
        set_process_commands(c.commands);
        const auto names = running_fivem_processes();
        EXPECT_EQ(sorted(names), c.snapshot ? sorted(FIVEM_TREE_NAMES) : std::vector<std::string>{}) << c.what;
    }
    // The command has the time to start: with 300 ms, on a loaded machine, a
    // console server of Wine's (conhost.exe) once outlived the test, holding
    // its output open, and CTest waited for it.
    listing("\"System\",\"4\"\r\n");
    ScopedEnv sleep("TARVEX_FAKE_SLEEP_MS", "60000");
    set_process_commands(ProcessCommands{beside_me(L"fake_command.exe"), {}, std::chrono::milliseconds(3000), {}});
    EXPECT_EQ(sorted(running_fivem_processes()), sorted(FIVEM_TREE_NAMES)) << "a tasklist that outlives its time-out";
}

// taskkill may leave processes of a name it was asked for (Wine 10's ends
// only the first): each FiveM process still there is ended by its id,
// whichever listing named it, and nothing else is.
TEST_F(ProcessCommandsTest, WhatTaskkillLeavesIsEndedByItsId) {
    for (const bool by_tasklist : {false, true}) {
        SCOPED_TRACE(by_tasklist ? "listed by tasklist" : "listed by the snapshot");
        StandIns stand_ins;
        const HANDLE first = stand_ins.start("FiveM_ChromeBrowser.exe");
        const HANDLE second = stand_ins.start("FiveM_ChromeBrowser.exe");
        const HANDLE other = stand_ins.start("NotFiveM.exe");
        ASSERT_TRUE(StandIns::wait_for({{"FiveM_ChromeBrowser.exe", 2}, {"NotFiveM.exe", 1}}));
        std::string lines;
        if (by_tasklist) {
            for (const HANDLE p : {first, second, other})
                lines += "\"" + std::string(p == other ? "NotFiveM.exe" : "FiveM_ChromeBrowser.exe") + "\",\"" +
                         std::to_string(GetProcessId(p)) + "\",\"Console\",\"1\",\"1 K\"\r\n";
        }
        listing(lines);
        fs::remove(dir / "record.txt");

        EXPECT_EQ(kill_fivem(), std::vector<std::string>{"FiveM_ChromeBrowser.exe"});
        // The stand-in for taskkill ends nothing: the ids did.
        EXPECT_EQ(read_all(dir / "record.txt"), taskkill_args("FiveM_ChromeBrowser.exe"));
        EXPECT_EQ(WaitForSingleObject(first, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(second, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(other, 0), DWORD(WAIT_TIMEOUT));
        listing("");
        EXPECT_TRUE(running_fivem_processes().empty());
    }
}

// Tasklist's names come in the ANSI code page: one that the code page cannot
// decode spoils only its own line, and a FiveM name stays FiveM's whatever
// follows its "fivem_b". Every byte decodes in code page 1252; this runs in
// the Greek one as well (1253: 0xAA, 0xD2 and 0xFF decode to nothing).
TEST_F(ProcessCommandsTest, ANameTheCodePageCannotDecodeSpoilsOnlyItsOwnLine) {
    char undecodable = 0;
    for (int b = 0xFF; b >= 0x80 && !undecodable; --b) {
        const char byte = char(b);
        wchar_t wide;
        if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1)) undecodable = byte;
    }
    if (!undecodable)
        GTEST_SKIP() << "every byte decodes in code page " << GetACP() << " (the Greek run has one that does not)";
    listing("\"Caf" + std::string(1, undecodable) +
            ".exe\",\"7\",\"Console\",\"1\",\"1 K\"\r\n"
            "\"FiveM.exe\",\"8\",\"Console\",\"1\",\"1 K\"\r\n"
            "\"FiveM_b2944_" +
            std::string(1, undecodable) + ".exe\",\"9\",\"Console\",\"1\",\"1 K\"\r\n");
    const auto names = running_fivem_processes();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "FiveM.exe");
    EXPECT_TRUE(names[1].starts_with("FiveM_b2944_")) << names[1];
}

// A /proc tree as Wine's view of the Unix side shows it, for FiveM run through Wine in other prefixes.
class FakeUnixProc {
public:
    explicit FakeUnixProc(const fs::path& root, unsigned uid) : root_(root) {
        fs::create_directories(root / "self");
        std::ofstream(root / "self" / "status")
            << "Name:\twineserver\nUid:\t" << uid << "\t" << uid << "\t" << uid << "\t" << uid << "\n";
    }
    void add(int pid, unsigned uid, const std::string& cmdline) {
        const fs::path dir = root_ / std::to_string(pid);
        fs::create_directories(dir);
        std::ofstream(dir / "status") << "Name:\tx\nUid:\t" << uid << "\t" << uid << "\t" << uid << "\t" << uid << "\n";
        std::ofstream stat(dir / "stat");
        stat << pid << " (x) S";
        for (int field = 4; field <= 52; ++field) stat << ' ' << (field == 22 ? 7000 + pid : 0);
        std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    }

private:
    fs::path root_;
};

// FiveM in another Wine prefix shows only in /proc. It counts as running, by
// the Linux build's rule (the player's own processes, by the first argument),
// and this prefix's calls cannot end it: the run stops before it deletes.
TEST_F(ProcessCommandsTest, AFiveMInAnotherWinePrefixKeepsTheRunFromDeleting) {
    using namespace std::string_literals;
    FakeUnixProc proc(dir / "proc", 1000);
    proc.add(300, 1000, "C:\\users\\p\\AppData\\Local\\FiveM\\FiveM.exe\0"s);
    proc.add(301, 1000, "C:\\users\\p\\AppData\\Local\\FiveM\\FiveM.app\\FiveM_ChromeBrowser.exe\0--type=gpu\0"s);
    proc.add(302, 1001, "C:\\FiveM\\FiveM_b2944_GTAProcess.exe\0"s);  // another user's
    proc.add(303, 1000, "C:\\windows\\notepad.exe\0C:\\FiveM.exe\0"s);
    use_proc(dir / "proc");
    listing("\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n");
    EXPECT_EQ(running_fivem_processes(), (std::vector<std::string>{"FiveM.exe", "FiveM_ChromeBrowser.exe"}));
    // This prefix's names come first; the same name from /proc, in any case, is not repeated.
    listing("\"fivem.exe\",\"1\",\"Console\",\"1\",\"1 K\"\r\n");
    EXPECT_EQ(running_fivem_processes(), (std::vector<std::string>{"fivem.exe", "FiveM_ChromeBrowser.exe"}));
    // Out of reach: what /proc names and this prefix does not, whatever the case; nothing once it has ended.
    EXPECT_EQ(fivem_out_of_reach({"fivem.exe", "FIVEM_ChromeBrowser.exe", "FiveM_GTAProcess.exe"}),
              std::vector<std::string>{"FIVEM_ChromeBrowser.exe"});

    listing("\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n");
    make_caches(dir / "data");
    const auto logs = run_logs(dir / "data");
    EXPECT_TRUE(logged(logs, "FiveM ruleaza (FiveM.exe, FiveM_ChromeBrowser.exe). Il inchid..."));
    EXPECT_TRUE(logged(logs, "ATENTIE: inca ruleaza: FiveM.exe, FiveM_ChromeBrowser.exe"));
    const auto where = std::find(logs.begin(), logs.end(),
                                 "FiveM ruleaza intr-un alt prefix Wine sau launcher; de aici nu il pot inchide, "
                                 "inchide-l de acolo.");
    EXPECT_TRUE(where != logs.end() && where + 1 != logs.end() && where[1].starts_with("ATENTIE: inca ruleaza: "))
        << "the line saying where FiveM runs, right before the warning";
    EXPECT_TRUE(logged(logs, "Inchide FiveM manual si incearca din nou."));
    EXPECT_FALSE(
        std::any_of(logs.begin(), logs.end(), [](const std::string& l) { return l.starts_with("Procese inchise"); }));
    EXPECT_FALSE(fs::exists(dir / "record.txt")) << "taskkill was asked for a process it cannot reach";
    EXPECT_TRUE(fs::exists(dir / "data" / "cache" / "db" / "blob"));
    EXPECT_TRUE(fs::exists(dir / "data" / "server-cache" / "a.rpf"));
}

// The whole run with the system's own tasklist and taskkill: FiveM's tree and
// two browser helpers left by a crashed FiveM are all seen and stopped (by
// name, then by id where taskkill leaves some), and the caches go.
TEST(ProcessControl, TheSystemsCommandsStopFiveMsWholeTreeAndItsOrphans) {
    const ProcessCommands system = default_process_commands();
    // /proc is left out: FiveM's stand-ins of other tests on this machine must not count here.
    set_process_commands(ProcessCommands{system.tasklist, system.taskkill, system.timeout, {}});
    StandIns stand_ins;
    stand_ins.start_fivem();
    const std::string browser = stand_ins.program("FiveM_ChromeBrowser.exe");
    stand_ins.start("Crashed.exe", {"--leave", browser, browser});
    const HANDLE other = stand_ins.start("NotFiveM.exe");
    auto counts = FIVEM_TREE;
    counts["FiveM_ChromeBrowser.exe"] += 2;
    counts["NotFiveM.exe"] = 1;
    counts["Crashed.exe"] = 0;
    ASSERT_TRUE(StandIns::wait_for(counts));

    TempDir dir;
    make_caches(dir / "data");
    const auto logs = run_logs(dir / "data");
    set_process_commands(std::nullopt);
    EXPECT_EQ(logged_names(logs, "FiveM ruleaza (", "). Il inchid..."), sorted(FIVEM_TREE_NAMES));
    EXPECT_EQ(logged_names(logs, "Procese inchise: "), sorted(FIVEM_TREE_NAMES));
    EXPECT_TRUE(logged(logs, "GATA! Cache-ul FiveM a fost curatat."));
    for (const auto& [name, count] : FIVEM_TREE) EXPECT_EQ(running_now(name), 0u) << name;
    EXPECT_EQ(WaitForSingleObject(other, 0), DWORD(WAIT_TIMEOUT)) << "NotFiveM.exe was ended";
    EXPECT_FALSE(fs::exists(dir / "data" / "cache"));
    for (const auto& line : logs) std::printf("  log: %s\n", line.c_str());
}

// Under Wine, /proc is read through Wine's view of the Unix side: a FiveM
// run through Wine anywhere else (here a Linux process that carries a FiveM
// image name as its first argument, as Wine gives it) is seen.
// Under Wine a parent id may name a process that has ended, and Wine gives an
// ended process's id to a new one soon (its own device host, say, may have
// one under a FiveM's id by then): only FiveM's own images are ended there,
// never what is under them by id. The child here has FiveM's id as its parent
// id for real; Wine 10's taskkill /T ends it.
TEST(ProcessControl, UnderWineAProcessWhoseParentIdNamesFiveMIsLeft) {
    if (!under_wine()) GTEST_SKIP() << "Windows ends FiveM's whole tree";
    const ProcessCommands system = default_process_commands();
    set_process_commands(ProcessCommands{system.tasklist, system.taskkill, system.timeout, {}});
    StandIns stand_ins;
    stand_ins.start("FiveM.exe", {stand_ins.program("NotFiveM.exe")});
    ASSERT_TRUE(StandIns::wait_for({{"FiveM.exe", 1}, {"NotFiveM.exe", 1}}));
    const auto stopped = kill_fivem();
    set_process_commands(std::nullopt);
    EXPECT_EQ(stopped, std::vector<std::string>{"FiveM.exe"});
    EXPECT_EQ(running_now("FiveM.exe"), 0u);
    EXPECT_EQ(running_now("NotFiveM.exe"), 1u) << "a process under FiveM's id was ended";
}

TEST(ProcessControl, UnderWineFiveMElsewhereIsSeenInProc) {
    if (!under_wine()) GTEST_SKIP() << "not under Wine";
    const ProcessCommands system = default_process_commands();
    ASSERT_EQ(system.unix_proc, wine_dos_path("/proc"));
    TempDir dir;
    const auto pid_file = wine_unix_path(dir / "pid");
    ASSERT_TRUE(pid_file);
    const std::string image = "FiveM_b0_Probe" + std::to_string(GetCurrentProcessId()) + ".exe";
    // Its output is not the test's, which CTest reads to the end; it ends itself if the test cannot end it.
    std::vector<std::string> args = {
        "/bin/bash", "-c",
        "exec </dev/null >/dev/null 2>&1; echo $$ >\"$0\"; exec -a 'C:\\Games\\" + image + "' sleep 30", *pid_file};
    ASSERT_TRUE(unix_run(args, false));
    std::string pid;
    for (int i = 0; i < 500 && (pid = read_all(dir / "pid")).empty(); ++i) Sleep(10);
    ASSERT_FALSE(pid.empty());
    pid.erase(pid.find_last_not_of("\n") + 1);

    TempDir out;
    std::ofstream(out / "output.txt", std::ios::binary) << "\"System\",\"4\"\r\n";
    ScopedEnv output("TARVEX_FAKE_OUTPUT", path_text(out / "output.txt").c_str());
    set_process_commands(ProcessCommands{beside_me(L"fake_command.exe"), beside_me(L"arg_recorder.exe"),
                                         std::chrono::milliseconds(3000), system.unix_proc});
    // Listed again until bash has become sleep under FiveM's name, which a
    // loaded machine may take a while to get to.
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names = running_fivem_processes();
        if (std::find(names.begin(), names.end(), image) != names.end()) break;
        Sleep(100);
    }
    set_process_commands(std::nullopt);
    // bash's own kill: Debian's smallest root, Wine 10's here, has no kill command.
    EXPECT_TRUE(unix_run({"/bin/bash", "-c", "kill " + pid})) << "the probe, " << pid << ", was not ended";
    EXPECT_NE(std::find(names.begin(), names.end(), image), names.end());
}

TEST(ProcessCommandsDefault, ComeFromTheSystemDirectory) {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    const ProcessCommands commands = default_process_commands();
    EXPECT_EQ(commands.tasklist, fs::path(std::wstring(system, n)) / L"tasklist.exe");
    EXPECT_EQ(commands.taskkill, fs::path(std::wstring(system, n)) / L"taskkill.exe");
    EXPECT_EQ(commands.timeout, std::chrono::milliseconds(15000));
    EXPECT_EQ(commands.unix_proc, wine_dos_path("/proc").value_or(fs::path())) << "/proc, only under Wine";
}

}  // namespace
}  // namespace tarvex
