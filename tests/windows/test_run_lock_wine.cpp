// The run lock that the Windows executable under Wine shares with the Linux
// build, seen from both: this program takes the executable's lock, and starts
// the Linux build's side, tests/run_lock_probe.cpp, as Wine starts a Unix
// program. TARVEX_LINUX_LOCK_PROBE names that program's Unix path
// (scripts/wine-tests.sh builds it); without it, or outside Wine, the tests
// are skipped.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "os.h"
#include "run_lock.h"
#include "temp_dir.h"
#include "text.h"
#include "text_win.h"
#include "unix_run.h"
#include "win_handle.h"
#include "wine.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::TempDir;
using testing::unix_run;
using testing::write_file;

// The Linux build's side, running, its output read a line at a time. Wine
// hands a Unix program a file, not a pipe, as its output (a pipe's end has no
// Unix side): it writes to `output`.
class Probe {
public:
    Probe(const std::string& program, const std::string& arguments, fs::path output) : output_(std::move(output)) {
        const auto path = wine_dos_path(program);
        if (!path) return;
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        const Handle file(CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return;
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdOutput = file.get();
        start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring line = L"\"" + path->wstring() + L"\" " + widen(arguments);
        // Wine runs a Unix program in a process of its own, of which it gives no handle.
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(path->c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &started))
            return;
        if (started.hProcess) CloseHandle(started.hProcess);
        if (started.hThread) CloseHandle(started.hThread);
    }

    // The next line it writes, without its end; nothing when none comes within half a minute.
    std::string line() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(output_, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto end = text.find('\n', read_);
            if (end != std::string::npos) {
                std::string line = text.substr(read_, end - read_);
                read_ = end + 1;
                return line;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

private:
    fs::path output_;
    std::size_t read_ = 0;
};

class LockAcrossBuilds : public ::testing::Test {
protected:
    void SetUp() override {
        if (!under_wine()) GTEST_SKIP() << "not under Wine";
        const auto probe = environment("TARVEX_LINUX_LOCK_PROBE");
        if (!probe) GTEST_SKIP() << "TARVEX_LINUX_LOCK_PROBE names no Linux side";
        program = *probe;
        const auto data_unix = wine_unix_path(data.path());
        const auto home_unix = wine_unix_path(home.path());
        ASSERT_TRUE(data_unix && home_unix);
        folders = *data_unix + " " + *home_unix;
    }
    RunLock acquire() const { return RunLock::acquire(data.path(), own.path(), home.path()); }
    std::string probe(const std::string& arguments) const {
        return Probe(program, arguments, signals / ("output-" + std::to_string(++probes))).line();
    }

    // This build's own lock, the home whose .cache/TarvexRPG holds the shared
    // one, the data folder, and where the Linux side is told to let go.
    TempDir own, home, data, signals;
    std::string program, folders;
    mutable int probes = 0;
};

TEST_F(LockAcrossBuilds, TheLinuxBuildIsRefusedWhileTheExecutableHolds) {
    {
        const RunLock held = acquire();
        ASSERT_EQ(held.state(), RunLock::State::held);
        EXPECT_EQ(probe("try " + folders), "busy");
    }
    EXPECT_EQ(probe("try " + folders), "held");
}

TEST_F(LockAcrossBuilds, TheExecutableIsRefusedWhileTheLinuxBuildHolds) {
    const fs::path release = signals / "release";
    const auto release_unix = wine_unix_path(release);
    ASSERT_TRUE(release_unix);
    Probe holder(program, "hold " + folders + " " + *release_unix, signals / "output");
    ASSERT_EQ(holder.line(), "held");
    EXPECT_EQ(acquire().state(), RunLock::State::busy);
    // Its own lock was let go with the refusal.
    EXPECT_TRUE(fs::is_empty(own.path()));
    write_file(release, 0);
    ASSERT_EQ(holder.line(), "released");
    EXPECT_EQ(acquire().state(), RunLock::State::held);
}

// Where the shared lock cannot be had, both builds refuse the run, and say
// why, as the Linux build does on its own (test_run_lock_posix.cpp): each
// alone would go ahead, and both clean one folder at once. Neither makes
// anything through a link, nor anywhere but in the lock's folder: Wine
// follows a Unix link where a file is opened or made in its place.
TEST_F(LockAcrossBuilds, OneThatCannotBeHadRefusesBothBuilds) {
    const std::string name = shared_lock_name(folder_id(data.path())->index);
    const std::string home_unix = *wine_unix_path(home.path()), lock_unix = home_unix + "/.cache/TarvexRPG";
    const auto sh = [](const std::string& line) { return unix_run({"/bin/sh", "-c", line}); };
    const struct {
        const char* what;
        std::function<bool()> make;
        std::string problem;  // both builds', but for the system's reason in parentheses
    } cases[] = {
        {"~/.cache a file",
         [&] {
             write_file(home / ".cache", 3);
             return true;
         },
         "~/.cache nu este un folder"},
        {"~/.cache/TarvexRPG a link to a folder",
         [&] {
             return sh("mkdir -p '" + home_unix + "/.cache' '" + home_unix + "/outside' && ln -s '" + home_unix +
                       "/outside' '" + lock_unix + "'");
         },
         "~/.cache/TarvexRPG este un link; nu creez nimic prin el"},
        {"the lock's name a link to nothing",
         [&] {
             return sh("mkdir -p '" + lock_unix + "' '" + home_unix + "/outside' && ln -s '" + home_unix +
                       "/outside/made-through-the-link' '" + lock_unix + "/" + name + "'");
         },
         "fisierul " + name + " este un link; nu creez nimic prin el"},
        {"~/.cache/TarvexRPG not writable",
         [&] {
             return sh("mkdir -p '" + lock_unix + "'") && unix_run({program, "immutable", lock_unix, "on"});
         },
         "fisierul " + name + " nu poate fi creat sau deschis ("},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sh("rm -rf '" + home_unix + "/.cache' '" + home_unix + "/outside'")) << c.what;
        if (!c.make()) {
            std::printf("skipped \"%s\": it cannot be made here\n", c.what);
            continue;
        }
        const RunLock lock = acquire();
        EXPECT_EQ(lock.state(), RunLock::State::shared_unavailable) << c.what;
        EXPECT_TRUE(lock.problem().starts_with(c.problem)) << c.what << ": " << lock.problem();
        EXPECT_TRUE(fs::is_empty(own.path())) << c.what << ": this build's own lock was let go";
        const std::string linux_build = probe("try " + folders);
        EXPECT_TRUE(linux_build.starts_with("shared_unavailable: " + c.problem)) << c.what << ": " << linux_build;
        EXPECT_TRUE(sh("test ! -e '" + home_unix + "/outside' || test -z \"$(ls -A '" + home_unix + "/outside')\""))
            << c.what << ": something was made outside the lock's folder";
        EXPECT_TRUE(sh("test ! -d '" + lock_unix + "' || test \"$(ls -A '" + lock_unix + "' | wc -l)\" -le 1"))
            << c.what << ": something was made in the lock's folder";
        unix_run({program, "immutable", lock_unix, "off"});
    }
    sh("rm -rf '" + home_unix + "/.cache' '" + home_unix + "/outside'");
}

// Each build finds the place from the Unix home as it sees it. Compared
// through the home, which exists: the folder need not, and Wine 10 converts
// no path below a folder that is missing.
TEST_F(LockAcrossBuilds, BothBuildsFindTheSharedLockInOnePlace) {
    const auto mine = shared_lock_folder();
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->filename(), "TarvexRPG");
    EXPECT_EQ(mine->parent_path().filename(), ".cache");
    const auto home = wine_unix_path(mine->parent_path().parent_path());
    ASSERT_TRUE(home);
    EXPECT_EQ(*home + "/.cache/TarvexRPG", probe("where"));
}

}  // namespace
}  // namespace tarvex
