// The Linux engine in the executable under Wine: which engine is chosen, the
// walks on trees made from the Linux side, as the Linux build meets them
// (each run compares what lies beside the cache before and after), and
// FiveM's processes stopped as the Linux build stops them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "fs_ops.h"
#include "linux_calls.h"
#include "process_control.h"
#include "temp_dir.h"
#include "text.h"
#include "unix_run.h"
#include "windows_test_support.h"
#include "wine.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::TempDir;
using testing::unix_run;
using testing::write_file;

TEST(EngineChoice, TheLinuxEngineUnderTheseWinesTheWindowsEngineWithTheSwitch) {
    ASSERT_TRUE(under_wine());
    const char* forced = std::getenv("TARVEX_WINDOWS_ENGINE");
    EXPECT_EQ(uses_linux_engine(), !(forced && std::string(forced) == "1"));
}

bool names(const DeleteResult& result, const std::string& error) {
    return std::find(result.errors.begin(), result.errors.end(), error) != result.errors.end();
}

// A tree made from the Linux side, walked by the engine the program uses.
class UnixTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = wine_unix_path(dir.path()).value_or("");
        ASSERT_FALSE(root_.empty());
        // Beside the cache, what no run may change.
        sh("mkdir -p outside/od outside/empty && printf 1234567 >outside/f7 && printf precious >outside/od/victim && "
           "printf keep >outside/precious.txt && chmod 444 outside/precious.txt");
        before_ = outside();
    }
    // What only the Linux side can make is removed from there too.
    void TearDown() override {
        if (!root_.empty()) unix_run({"/bin/rm", "-rf", root_});
    }

    void sh(const std::string& line) {
        ASSERT_TRUE(unix_run({"/bin/sh", "-c", "cd '" + root_ + "' && " + line})) << line;
    }
    bool sh_true(const std::string& line) { return unix_run({"/bin/sh", "-c", "cd '" + root_ + "' && " + line}); }

    // Every entry beside the cache with its content and mode, as the Linux side lists them.
    std::string outside() {
        const fs::path listing = dir / "listing";
        sh("find outside -printf '%p %M %s\\n' | sort >listing && find outside -type f -exec cat {} + >>listing");
        std::ifstream in(listing, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool outside_unchanged() { return outside() == before_; }

    TempDir dir;

private:
    std::string root_;
    std::string before_;
};

// The same, for the Linux engine's own tests.
class LinuxEngine : public UnixTree {
protected:
    void SetUp() override {
        if (!uses_linux_engine()) GTEST_SKIP() << "the Windows engine is forced";
        UnixTree::SetUp();
    }
};

TEST_F(LinuxEngine, LinksCountNothingAndGoAsLinksTheirTargetsStay) {
    const fs::path cache = dir / "cache";
    write_file(cache / "a.bin", 100);
    write_file(cache / "sub" / "b.bin", 200);
    // A link that bears its target's name is what a duplicate finder leaves.
    sh("ln -s ../outside/f7 cache/flnk && ln -s ../outside/od cache/dlnk && ln -s ../outside/empty cache/elnk && "
       "ln -s ../../outside/precious.txt cache/sub/precious.txt && ln -s nowhere cache/sub/dangling && "
       "ln -s loop cache/loop");
    EXPECT_EQ(folder_size(cache), 300u);
    for (unsigned threads : {1u, 4u}) {
        const DeleteResult result = delete_tree(cache, threads);
        EXPECT_TRUE(result.gone) << threads;
        EXPECT_EQ(result.errors, std::vector<std::string>{}) << threads;
        EXPECT_TRUE(sh_true("! test -e cache && ! test -L cache"));
        EXPECT_TRUE(outside_unchanged());
        sh("mkdir -p cache/x && ln -s ../../outside/od cache/x/dlnk");
    }
}

// A cache moved elsewhere and linked back: the link stays, named as left on
// purpose, and nothing behind it is touched.
TEST_F(LinuxEngine, ACacheThatIsALinkMeasuresNothingAndStays) {
    sh("ln -s outside/od cache && ln -s outside/f7 cache2");
    for (const char* name : {"cache", "cache2"}) {
        EXPECT_EQ(folder_size(dir / name), 0u) << name;
        const DeleteResult result = delete_tree(dir / name);
        EXPECT_FALSE(result.gone) << name;
        EXPECT_TRUE(result.only_on_purpose()) << name;
        EXPECT_EQ(result.errors, std::vector<std::string>{path_text(dir / name) + " -> " + std::string(KEPT_LINK)})
            << name;
    }
    EXPECT_TRUE(sh_true("test -L cache && test -L cache2"));
    EXPECT_TRUE(outside_unchanged());
}

TEST_F(LinuxEngine, NamesWindowsCannotHoldAreMeasuredAndCleaned) {
    sh(R"(mkdir -p 'cache/d\e' 'cache/dir.' 'cache/dir ' cache/DIRX cache/dirx 'cache/a:b' cache/nul && )"
       R"(printf 1 >'cache/x.' && printf 22 >'cache/y ' && printf 333 >'cache/d\e/f' && printf 4444 >'cache/q*?<>|' && )"
       R"(printf 55555 >cache/DIRX/a && printf 666666 >cache/dirx/a && printf 7777777 >'cache/a:b/con' && )"
       R"(printf 88888888 >'cache/dir./aux.txt')");
    EXPECT_EQ(folder_size(dir / "cache"), 36u);
    const DeleteResult result = delete_tree(dir / "cache");
    EXPECT_TRUE(result.gone);
    EXPECT_EQ(result.errors, std::vector<std::string>{});
    EXPECT_TRUE(sh_true("! test -e cache"));
}

// Under either engine: the Windows engine finds the top by its exact listed
// name, since Wine opens a name in any case.
TEST_F(UnixTree, ACaseTwinOfTheCacheIsAnotherFolder) {
    sh("mkdir -p data/cache/sub data/Cache && printf 12 >data/cache/sub/f && printf 345 >data/Cache/g");
    const auto data = OpenFolder::open(dir / "data");
    ASSERT_TRUE(data);
    EXPECT_EQ(folder_size(*data, "cache"), 2u);
    const DeleteResult result = delete_tree(*data, "cache");
    EXPECT_TRUE(result.gone);
    EXPECT_EQ(result.errors, std::vector<std::string>{});
    EXPECT_EQ(entry_at(*data, "cache"), EntryAt::nothing);
    EXPECT_TRUE(sh_true("test \"$(cat data/Cache/g)\" = 345"));
}

// A tree that scripts/wine-tests.sh makes from the Linux side.
TEST(LinuxEngineMounts, FoldersOnAnotherMountAreNamedAsThePlayerSeesThemAndNeverEntered) {
    if (!uses_linux_engine()) GTEST_SKIP() << "the Windows engine is forced";
    const auto tree = testing::unix_tree("mounts");
    if (!tree) GTEST_SKIP() << "needs the trees of scripts/wine-tests.sh";
    const fs::path cache = *tree / "cache";
    write_file(cache / "a.bin", 100);
    write_file(cache / "sub" / "b.bin", 200);
    EXPECT_EQ(folder_size(cache), 300u);
    const DeleteResult result = delete_tree(cache);
    EXPECT_FALSE(result.gone);
    EXPECT_EQ(result.errors.size(), 2u);
    // The path the player sees, the reason the Linux build gives.
    for (const char* mount : {"bind", "tmpfs"})
        EXPECT_TRUE(names(result, path_text(cache / mount) + " -> Invalid cross-device link")) << mount;
    EXPECT_FALSE(fs::exists(cache / "a.bin"));
    EXPECT_FALSE(fs::exists(cache / "sub"));
    EXPECT_TRUE(fs::exists(*tree / "outside" / "od" / "victim"));
    EXPECT_TRUE(fs::exists(cache / "tmpfs" / "inner"));
}

// Linux processes started from here stand for FiveM's under Wine, whatever
// prefix they run in: /proc shows each with a Windows image name as its first
// argument. Each carries this test's process id among its arguments, so only
// its own are ever stopped; as root they run as nobody, so that no real stop
// of FiveM's processes elsewhere on the machine (which stops the user's) can
// end them meanwhile.
class LinuxEngineProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        if (!uses_linux_engine()) GTEST_SKIP() << "the Windows engine is forced";
    }
    ~LinuxEngineProcesses() override {
        for (int pid : marked()) kernel::kill(pid, kernel::SIGNAL_KILL);
    }

    // Starts `image` (sleeping), ignoring SIGTERM when `stubborn`; its pid once /proc shows it.
    int start(const std::string& image, bool stubborn = false) {
        const std::string line = std::string(stubborn ? "trap '' TERM; " : "") + "exec -a '" + image +
                                 "' /bin/sleep 600 " + mark_ + " " + std::to_string(++started_);
        std::vector<std::string> command = {"/bin/bash", "-c", line};
        if (kernel::geteuid() == 0)
            command.insert(command.begin(),
                           {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        if (!unix_run(command, false)) return 0;
        for (int i = 0; i < 500; ++i) {
            for (int pid : marked()) {
                if (first_argument(pid) != image || argument(pid, 3) != std::to_string(started_)) continue;
                uid = status_real_uid(proc_.read(std::to_string(pid) + "/status").value_or("")).value_or(uid);
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    // FiveM's processes in /proc that this test started.
    std::vector<WineProcess> ours() {
        std::vector<WineProcess> mine;
        const auto all = marked();
        for (const WineProcess& p : fivem_processes_under("/proc", uid, kernel::getpid()))
            if (std::find(all.begin(), all.end(), p.pid) != all.end()) mine.push_back(p);
        return mine;
    }

    // Whether a stand-in still runs: an ended one reads as a zombie with no arguments.
    bool running(int pid) { return argument(pid, 2) == mark_; }

    // The stand-ins' user.
    unsigned uid = kernel::getuid();

private:
    // The processes whose arguments carry this test's mark.
    std::vector<int> marked() {
        std::vector<int> pids;
        for (const std::string& name : proc_.names(""))
            if (name.find_first_not_of("0123456789") == std::string::npos && argument(std::stoi(name), 2) == mark_)
                pids.push_back(std::stoi(name));
        return pids;
    }
    std::string argument(int pid, std::size_t index) {
        const std::string cmdline = proc_.read(std::to_string(pid) + "/cmdline").value_or("");
        std::size_t at = 0;
        for (std::size_t i = 0; i < index && at != std::string::npos; ++i) {
            at = cmdline.find('\0', at);
            if (at != std::string::npos) ++at;
        }
        return at == std::string::npos ? "" : cmdline.substr(at, cmdline.find('\0', at) - at);
    }
    std::string first_argument(int pid) { return argument(pid, 0); }

    ProcTree proc_ = proc_tree("/proc");
    std::string mark_ = "0." + std::to_string(kernel::getpid());
    int started_ = 0;
};

TEST_F(LinuxEngineProcesses, StoppedWithTermThenKillInAnyPrefixAndNothingElseIsTouched) {
    for (bool pin : {true, false}) {
        SCOPED_TRACE(pin ? "pinned by pidfd" : "checked by start time");
        const int game = start("C:\\Program Files\\FiveM\\FiveM.exe");
        const int stubborn = start("FiveM_b2944_GTAProcess.exe", true);
        const int decoy = start("NotFiveM.exe");
        ASSERT_TRUE(game && stubborn && decoy);
        const auto listed = ours();
        ASSERT_EQ(listed.size(), 2u);

        // A process listed earlier whose pid now names another start is left alone.
        auto reused = listed;
        for (auto& p : reused) ++p.start_time;
        EXPECT_TRUE(stop_processes(reused, "/proc", uid, pin).empty());
        EXPECT_TRUE(running(game) && running(stubborn));

        auto stopped = stop_processes(listed, "/proc", uid, pin);
        std::sort(stopped.begin(), stopped.end());
        EXPECT_EQ(stopped, (std::vector<std::string>{"FiveM.exe", "FiveM_b2944_GTAProcess.exe"}));
        // The stubborn one outlived SIGTERM: SIGKILL ended it.
        EXPECT_FALSE(running(game));
        EXPECT_FALSE(running(stubborn));
        EXPECT_TRUE(running(decoy));
        EXPECT_TRUE(ours().empty());
    }
}

}  // namespace
}  // namespace tarvex
