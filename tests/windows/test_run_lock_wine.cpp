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
#include <iterator>
#include <string>
#include <thread>

#include "os.h"
#include "run_lock.h"
#include "temp_dir.h"
#include "text.h"
#include "text_win.h"
#include "win_handle.h"
#include "wine.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::TempDir;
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
        const auto shared_unix = wine_unix_path(shared.path());
        ASSERT_TRUE(data_unix && shared_unix);
        folders = *data_unix + " " + *shared_unix;
    }
    RunLock acquire() const { return RunLock::acquire(data.path(), own.path(), shared.path()); }
    std::string probe(const std::string& arguments) const {
        return Probe(program, arguments, signals / ("output-" + std::to_string(++probes))).line();
    }

    // This build's own lock, the shared one, the data folder, and where the Linux side is told to let go.
    TempDir own, shared, data, signals;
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
