#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "branding.h"
#include "process_control.h"
#include "temp_dir.h"
#include "text.h"
#include "wine.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "posix_child.h"
#endif

namespace tarvex {
namespace {

TEST(Tasklist, ImageNameOfOneLine) {
    const struct {
        const char* line;
        const char* name;
    } cases[] = {
        {R"("FiveM.exe","1234","Console","1","250,000 K")", "FiveM.exe"},
        {R"("  FiveM.exe  ","1","Console")", "FiveM.exe"},
        {R"( "FiveM.exe","1","Console")", "\"FiveM.exe"},  // quotes go before blanks
        {"FiveM.exe", "FiveM.exe"},                        // no separator: the whole line
        {R"("a","b","c")", "a"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tasklist_image_name(c.line), c.name) << c.line;
}

TEST(Tasklist, WhichNamesAreFiveMs) {
    for (const char* yes :
         {"FiveM.exe", "fivem.exe", "FIVEM_GTAPROCESS.EXE", "FiveM_ChromeBrowser.exe", "FiveM_DumpServer.exe",
          "CitizenFX_SubProcess.exe", "fivem_b2944_GTAProcess.exe", "FiveM_b", "FIVEM_Banything"})
        EXPECT_TRUE(is_fivem_image(yes)) << yes;
    for (const char* no : {"", "FiveM", "FiveM.exe.bak", "explorer.exe", "fivem_a.exe", "\"FiveM.exe", "GTA5.exe"})
        EXPECT_FALSE(is_fivem_image(no)) << no;
}

TEST(Tasklist, ListKeepsFirstAppearanceAndExactCase) {
    const std::string output =
        "\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n"
        "\r\n"
        "\"FiveM.exe\",\"10\",\"Console\",\"1\",\"1 K\"\r\n"
        "   \n"
        "\"FiveM_b2944_GTAProcess.exe\",\"11\",\"Console\",\"1\",\"1 K\"\r"
        "\"FiveM.exe\",\"12\",\"Console\",\"1\",\"1 K\"\n"
        "\"fivem.exe\",\"13\",\"Console\",\"1\",\"1 K\"\n"
        "notepad.exe\n"
        "\"CitizenFX_SubProcess.exe\",\"14\",\"Console\",\"1\",\"1 K\"";
    EXPECT_EQ(fivem_processes_in(output), (std::vector<std::string>{"FiveM.exe", "FiveM_b2944_GTAProcess.exe",
                                                                    "fivem.exe", "CitizenFX_SubProcess.exe"}));
    EXPECT_TRUE(fivem_processes_in("").empty());
}

// Each FiveM line with its process id, and whether the output lists any
// process at all: one that lists none has failed (Wine 8's tasklist prints
// nothing), and the system's process snapshot is asked instead.
TEST(Tasklist, ProcessIdsAndWhetherAnythingIsListed) {
    const struct {
        const char* what;
        std::string output;
        bool names_a_process;
        std::vector<TasklistProcess> fivem;
    } cases[] = {
        {"nothing", "", false, {}},
        {"blank lines", "\r\n   \r\n\n", false, {}},
        {"a message", "INFO: No tasks are running which match the specified criteria.\r\n", false, {}},
        {"System", "\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n", true, {}},
        // Wine 10's tasklist prints a name it cannot encode as "".
        {"a name not printed", "\"\",\"396\",\"Console\",\"1\",\"1 K\"\r\n", true, {}},
        {"FiveM's, with and without ids",
         "\"FiveM.exe\",\"1234\",\"Console\",\"1\",\"250,000 K\"\r\n"
         "\"FiveM.exe\",\"1236\",\"Console\",\"1\",\"1 K\"\r\n"
         "\"fivem.exe\",\"12x\",\"Console\"\r\n"
         "\"FiveM_ChromeBrowser.exe\",\"99999999999999999999999\"\r\n"
         "\"FiveM_b2944_\xe9.exe\",\"8\"",
         true,
         {{"FiveM.exe", 1234},
          {"FiveM.exe", 1236},
          {"fivem.exe", 0},
          {"FiveM_ChromeBrowser.exe", 0},
          {"FiveM_b2944_\xe9.exe", 8}}},
        {"FiveM's without an id only", "FiveM.exe\n", false, {{"FiveM.exe", 0}}},
    };
    for (const auto& c : cases) {
        const TasklistListing listing = parse_tasklist(c.output);
        EXPECT_EQ(listing.names_a_process, c.names_a_process) << c.what;
        EXPECT_EQ(listing.fivem, c.fivem) << c.what;
    }
}

TEST(WindowsArguments, QuotedByTheCommandLineRules) {
    const struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"/F", "/F"},
        {"FiveM.exe", "FiveM.exe"},
        {"", "\"\""},
        {"two words.exe", "\"two words.exe\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(C:\my dir\)", R"("C:\my dir\\")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
}

TEST(WineProcesses, ImageNameIsTheLastComponentOfTheFirstArgument) {
    using namespace std::string_literals;
    const struct {
        std::string cmdline;
        const char* image;
    } cases[] = {
        {"C:\\Program Files\\FiveM\\FiveM.exe\0-cl2\0"s, "FiveM.exe"},
        {"/home/p/Games/fivem/FiveM_b2944_GTAProcess.exe\0"s, "FiveM_b2944_GTAProcess.exe"},
        {"C:/mixed\\FiveM_ChromeBrowser.exe\0"s, "FiveM_ChromeBrowser.exe"},
        {"FiveM.exe"s, "FiveM.exe"},                // no ending NUL: the whole text
        {"wine\0C:\\FiveM\\FiveM.exe\0"s, "wine"},  // only the first argument counts
        {"C:\\FiveM.exe\\tool.exe\0"s, "tool.exe"},
        {"C:\\FiveM\\\0"s, ""},
        {"\0FiveM.exe\0"s, ""},
        {""s, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(wine_image_name(c.cmdline), c.image) << c.cmdline;
}

namespace fs = std::filesystem;
using testing::TempDir;

// A folder's Unix path, by which the Linux engine reads it.
std::string unix_path(const fs::path& path) {
    if constexpr (IS_WINDOWS) return wine_unix_path(path).value_or("");
    return path_text(path);
}

// A stand-in for /proc: a folder per process with its status, stat and
// cmdline, read as the Linux engine reads /proc (in the executable, under Wine).
class FakeProc : public ::testing::Test {
protected:
    static constexpr unsigned ME = 1000;
    static constexpr int SELF = 4242;

    void SetUp() override {
        if (!uses_linux_engine()) GTEST_SKIP() << "the Windows engine reads /proc through Wine";
    }

    struct Entry {
        unsigned uid = ME, euid = ME;
        std::string cmdline;
        char state = 'S';
        unsigned long long start = 5000;
        std::string comm = "FiveM.exe";
    };
    void add(int pid, const Entry& e) {
        const fs::path dir = proc / std::to_string(pid);
        fs::create_directories(dir);
        std::ofstream(dir / "status", std::ios::binary)
            << "Name:\t" << e.comm << "\nState:\t" << e.state << "\nUid:\t" << e.uid << "\t" << e.euid << "\t" << e.euid
            << "\t" << e.euid << "\nGid:\t0\t0\t0\t0\n";
        std::ofstream stat(dir / "stat", std::ios::binary);
        stat << pid << " (" << e.comm << ") " << e.state;
        for (int field = 4; field <= 52; ++field) stat << ' ' << (field == 22 ? e.start : 0);
        stat << '\n';
        std::ofstream(dir / "cmdline", std::ios::binary) << e.cmdline;
    }
    // A thread of process `pid` besides its main thread, as /proc/PID/task/TID shows it.
    void add_thread(int pid, int tid, char state, const std::string& cmdline) {
        const fs::path dir = proc / std::to_string(pid) / "task" / std::to_string(tid);
        fs::create_directories(dir);
        std::ofstream stat(dir / "stat", std::ios::binary);
        stat << tid << " (FiveM.exe) " << state;
        for (int field = 4; field <= 52; ++field) stat << ' ' << (field == 22 ? 9999 : 0);
        stat << '\n';
        std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    }
    std::vector<WineProcess> listed() { return fivem_processes_under(unix_path(proc.path()), ME, SELF); }

    TempDir proc;
};

TEST_F(FakeProc, OnlyTheUsersLiveFiveMProcesses) {
    using namespace std::string_literals;
    add(300, {.cmdline = "C:\\Program Files\\FiveM\\FiveM.exe\0-cl2\0"s, .start = 7001});
    add(120,
        {.cmdline = "/home/p/Games/fivem/FiveM_b2944_GTAProcess.exe\0"s, .start = 7002, .comm = ") S 1 (odd name"});
    add(121, {.cmdline = "fivem.exe\0"s, .start = 7003});
    add(122, {.uid = 1001, .cmdline = "C:\\FiveM\\FiveM.exe\0"s});    // another user's
    add(123, {.uid = 1001, .euid = ME, .cmdline = "FiveM.exe\0"s});   // its real user decides
    add(124, {.cmdline = "/bin/bash\0-c\0C:\\FiveM\\FiveM.exe\0"s});  // FiveM only in a later argument
    add(125, {.cmdline = "C:\\FiveM.exe\\tool.exe\0"s});              // FiveM only in a folder name
    add(126, {.cmdline = "FiveM.exe\0"s, .state = 'Z'});              // a zombie
    add(127, {.cmdline = "", .comm = "kworker/0:1"});                 // a kernel thread
    add(SELF, {.cmdline = "FiveM.exe\0"s});                           // the program itself
    fs::create_directories(proc / "128");                             // vanished while listed
    add(129, {.cmdline = "FiveM.exe\0"s});
    std::ofstream(proc / "129" / "stat", std::ios::binary) << "129 (FiveM.exe S 1";  // cut short
    add(130, {.cmdline = "FiveM.exe\0"s});
    fs::remove(proc / "130" / "cmdline");
    add(131, {.cmdline = "FiveM.exe\0"s});
    std::ofstream(proc / "131" / "status", std::ios::binary) << "Name:\tFiveM.exe\n";  // no Uid line
    fs::create_directories(proc / "self");
    fs::create_directories(proc / "12a");
    std::ofstream(proc / "uptime", std::ios::binary) << "1.0 1.0\n";

    EXPECT_EQ(listed(),
              (std::vector<WineProcess>{
                  {120, 7002, "FiveM_b2944_GTAProcess.exe"}, {121, 7003, "fivem.exe"}, {300, 7001, "FiveM.exe"}}));
}

// Once its main thread has ended, a process shows as a zombie with an empty
// command line while its other threads work on (Wine's ExitThread): it runs
// until every thread has ended, and its image name is a live thread's.
TEST_F(FakeProc, AProcessRunsWhileAnyOfItsThreadsDoes) {
    using namespace std::string_literals;
    const std::string game = "C:\\FiveM\\FiveM.exe\0-cl2\0"s;
    add(200, {.cmdline = "", .state = 'Z', .start = 7200});
    add_thread(200, 200, 'Z', "");
    add_thread(200, 201, 'S', game);
    add(210, {.cmdline = "", .state = 'Z'});  // every thread has ended
    add_thread(210, 210, 'Z', "");
    add_thread(210, 211, 'Z', "");
    add(220, {.cmdline = "", .state = 'Z', .start = 7220});
    add_thread(220, 221, 'R', "");  // ending: its command line reads empty already
    add_thread(220, 222, 'S', "FiveM_ChromeBrowser.exe\0"s);
    add(230, {.cmdline = "", .state = 'Z'});
    add_thread(230, 231, 'S', "C:\\Windows\\notepad.exe\0"s);
    add(240, {.uid = 1001, .cmdline = "", .state = 'Z'});  // another user's
    add_thread(240, 241, 'S', game);
    add(250, {.cmdline = "", .comm = "kworker/1:0"});  // a kernel thread: no threads besides itself
    add_thread(250, 250, 'S', "");

    EXPECT_EQ(listed(), (std::vector<WineProcess>{{200, 7200, "FiveM.exe"}, {220, 7220, "FiveM_ChromeBrowser.exe"}}));
}

TEST_F(FakeProc, NoProcTreeMeansNothing) { EXPECT_TRUE(fivem_processes_under("/nonexistent/proc", 0, 1).empty()); }

#ifndef _WIN32

// Children of the test standing in for Wine processes: a Windows image name as their first argument.
class StandIns : public ::testing::Test {
protected:
    ~StandIns() override {
        for (pid_t pid : children) {
            ::kill(-pid, SIGKILL);  // each leads its own group, its children included
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts `program` with `args` (the first is what /proc shows as its first argument).
    pid_t start(const char* program, std::vector<std::string> args, bool ignore_term = false, bool as_nobody = false) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const testing::Nobody who = testing::nobody();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            if (ignore_term) ::signal(SIGTERM, SIG_IGN);  // stays ignored across exec
            if (as_nobody && !testing::become_nobody(who)) ::_exit(126);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        children.push_back(pid);
        // Until it has started the program, /proc shows this test's own command
        // line; a program whose main thread ends shows none soon after.
        const fs::path cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(cmdline, std::ios::binary);
            std::string first;
            std::getline(in, first, '\0');
            if (first == args[0] || main_thread_ended(pid)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pid;
    }
    // Whether the main thread of a child has ended: its stat line reads as a zombie.
    static bool main_thread_ended(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
    }
    // How a child ended: the signal that ended it, 0 when it ended otherwise, -1 while it runs.
    int ending(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return -1;
        std::erase(children, pid);  // reaped: its pid may name another process from now on
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    std::vector<WineProcess> ours() {
        std::vector<WineProcess> mine;
        for (const WineProcess& p : fivem_processes_under("/proc", ::getuid(), ::getpid()))
            if (std::find(children.begin(), children.end(), p.pid) != children.end()) mine.push_back(p);
        return mine;
    }
    std::vector<pid_t> children;
};

TEST_F(StandIns, StoppedWithTermThenKillAndNothingElseIsTouched) {
    for (bool pin : {true, false}) {
        SCOPED_TRACE(pin ? "pinned by pidfd" : "checked by start time");
        const pid_t game = start("/bin/sleep", {"C:\\Program Files\\FiveM\\FiveM.exe", "600"});
        const pid_t stubborn = start("/bin/sleep", {"FiveM_b2944_GTAProcess.exe", "600"}, true);
        const pid_t decoy = start("/bin/sh", {"sh", "-c", "sleep 600; exit 0", "C:\\FiveM\\FiveM.exe"});
        const pid_t other = ::getuid() == 0 ? start("/bin/sleep", {"FiveM.exe", "600"}, false, true) : 0;

        const auto listed = ours();
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].pid, std::min(game, stubborn));
        EXPECT_EQ(listed[1].pid, std::max(game, stubborn));

        // A process listed earlier whose pid now names another start is left alone.
        auto reused = listed;
        for (auto& p : reused) ++p.start_time;
        EXPECT_TRUE(stop_processes(reused, "/proc", ::getuid(), pin).empty());
        EXPECT_EQ(ending(game), -1);
        EXPECT_EQ(ending(stubborn), -1);

        const auto stopped = stop_processes(listed, "/proc", ::getuid(), pin);
        EXPECT_EQ(stopped.size(), 2u);
        EXPECT_NE(std::find(stopped.begin(), stopped.end(), "FiveM.exe"), stopped.end());
        EXPECT_NE(std::find(stopped.begin(), stopped.end(), "FiveM_b2944_GTAProcess.exe"), stopped.end());
        EXPECT_EQ(ending(game), SIGTERM);
        EXPECT_EQ(ending(stubborn), SIGKILL);
        EXPECT_EQ(ending(decoy), -1);
        if (other) {
            EXPECT_EQ(ending(other), -1);
        }
        EXPECT_TRUE(ours().empty());
    }
    // Stopping nothing touches none of what still runs (the decoys, another
    // user's FiveM), and still waits as a stop does, as Windows waits after taskkill.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop_processes({}, "/proc", ::getuid()).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
    for (pid_t running : std::vector<pid_t>(children)) EXPECT_EQ(ending(running), -1) << running;
}

// FiveM under Wine after its main thread called ExitThread: listed, and
// stopped for good, by the pidfd and by the pid found again in /proc.
TEST_F(StandIns, AFiveMWhoseMainThreadHasEndedIsListedAndStopped) {
    for (bool pin : {true, false}) {
        SCOPED_TRACE(pin ? "pinned by pidfd" : "checked by start time");
        const pid_t game = start(MAIN_THREAD_EXITS, {"C:\\Program Files\\FiveM\\FiveM.exe", "600"});
        const pid_t stubborn = start(MAIN_THREAD_EXITS, {"FiveM_ChromeBrowser.exe", "600"}, true);
        for (int i = 0; i < 500 && !(main_thread_ended(game) && main_thread_ended(stubborn)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(main_thread_ended(game) && main_thread_ended(stubborn));
        EXPECT_EQ(ending(game), -1);

        auto listed = ours();
        ASSERT_EQ(listed.size(), 2u);
        std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.image < b.image; });
        EXPECT_EQ(listed[0].pid, game);
        EXPECT_EQ(listed[0].image, "FiveM.exe");
        EXPECT_EQ(listed[1].pid, stubborn);
        EXPECT_EQ(listed[1].image, "FiveM_ChromeBrowser.exe");

        EXPECT_EQ(stop_processes(listed, "/proc", ::getuid(), pin).size(), 2u);
        // The last thread may be a moment from being reaped when the stopper sees it ended.
        const auto ended = [this](pid_t pid) {
            int how = ending(pid);
            for (int i = 0; i < 500 && how == -1; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                how = ending(pid);
            }
            return how;
        };
        EXPECT_EQ(ended(game), SIGTERM);
        // It outlives SIGTERM in its other thread and must not be taken for ended.
        EXPECT_EQ(ended(stubborn), SIGKILL);
        EXPECT_TRUE(ours().empty());
    }
}
#endif

}  // namespace
}  // namespace tarvex
