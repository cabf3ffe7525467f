// The run lock on POSIX: a copy that is killed lets go of it; and the lock
// that the Linux build and the Windows executable under Wine share, seen
// from the Linux side. Wine's server takes the executable's lock as a
// POSIX record lock of its own process (fcntl F_SETLK); here a child process
// stands in for it. The same with the real executable under Wine 8 and 10:
// tests/windows/test_run_lock_wine.cpp.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "os.h"
#include "run_lock.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The first byte of `file` locked as Wine's server locks it for LockFileEx.
bool lock_as_wine_does(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock first_byte {};
    first_byte.l_type = F_WRLCK;
    first_byte.l_whence = SEEK_SET;
    first_byte.l_start = 0;
    first_byte.l_len = 1;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &first_byte) == 0;
}

// A process that stands in for Wine's server: it tries the lock, says
// whether it got it ('y' or 'n'), and holds it until it is killed.
struct WineServer {
    explicit WineServer(const fs::path& file) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            const char answer = lock_as_wine_does(file) ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        if (pid < 0 || ::read(ready[0], &got, 1) != 1) got = '?';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~WineServer() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
    char got = 0;
};

// The shared lock lies in `home`/.cache/TarvexRPG.
struct SharedLock : ::testing::Test {
    TempDir own, home, data;
    fs::path folder() const { return home / ".cache" / "TarvexRPG"; }
    fs::path file() const { return folder() / shared_lock_name(folder_id(data.path())->index); }
    RunLock acquire_lock() const { return RunLock::acquire(data.path(), own.path(), home.path()); }
    RunLock::State acquire() const { return acquire_lock().state(); }
};

TEST_F(SharedLock, AFolderThatWineHoldsIsBusy) {
    fs::create_directories(folder());
    {
        const WineServer wine(file());
        ASSERT_EQ(wine.got, 'y');
        EXPECT_EQ(acquire(), RunLock::State::busy);
        // Its own lock was let go with the refusal.
        EXPECT_TRUE(fs::is_empty(own.path()));
    }
    EXPECT_EQ(acquire(), RunLock::State::held);
}

TEST_F(SharedLock, WineCannotTakeAFolderThatIsHeld) {
    {
        const RunLock held = acquire_lock();
        ASSERT_EQ(held.state(), RunLock::State::held);
        EXPECT_EQ(WineServer(file()).got, 'n');
    }
    // Let go, and its file removed; Wine's next lock takes a new one.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(WineServer(file()).got, 'y');
}

// Within one process too (a lock of the process would not see its own), and
// with the shared lock alone: without a setting folder, or with the setting
// folder another build's.
TEST_F(SharedLock, TwoCopiesOfThisBuild) {
    const RunLock first = RunLock::acquire(data.path(), std::nullopt, home.path());
    ASSERT_EQ(first.state(), RunLock::State::held);
    EXPECT_EQ(RunLock::acquire(data.path(), std::nullopt, home.path()).state(), RunLock::State::busy);
    TempDir other_own;
    EXPECT_EQ(RunLock::acquire(data.path(), other_own.path(), home.path()).state(), RunLock::State::busy);
}

// Made where missing, level by level, as folders of the player's own.
TEST_F(SharedLock, ItsFoldersAreMadeInTheHome) {
    {
        const RunLock held = acquire_lock();
        ASSERT_EQ(held.state(), RunLock::State::held);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    }
    EXPECT_TRUE(fs::is_empty(folder()));
}

// Where the shared lock cannot be had, the run is refused, and says why:
// each build alone would go ahead, and both clean one folder at once. Nothing
// is made through a link, nor anywhere but in the lock's folder. Without its
// own lock folder (none is needed beside the shared one) the same.
TEST_F(SharedLock, OneThatCannotBeHadRefusesTheRun) {
    const std::string name = shared_lock_name(folder_id(data.path())->index);
    const auto lock_folder = [](const TempDir& home) { return home / ".cache" / "TarvexRPG"; };
    const std::string not_writable = system_message({::geteuid() == 0 ? EPERM : EACCES, std::system_category()});
    const struct {
        const char* what;
        std::function<bool(TempDir&)> make;  // false when this machine cannot make it
        std::string problem;
    } cases[] = {
        {"~/.cache a file",
         [](TempDir& home) {
             write_file(home / ".cache", 3);
             return true;
         },
         "~/.cache nu este un folder"},
        {"~/.cache a link to a folder",
         [](TempDir& home) {
             fs::create_directory(home / "outside");
             fs::create_directory_symlink(home / "outside", home / ".cache");
             return true;
         },
         "~/.cache este un link; nu creez nimic prin el"},
        {"~/.cache/TarvexRPG a link to nothing",
         [&](TempDir& home) {
             fs::create_directories(home / ".cache");
             fs::create_directory(home / "outside");
             fs::create_directory_symlink(home / "outside" / "TarvexRPG", lock_folder(home));
             return true;
         },
         "~/.cache/TarvexRPG este un link; nu creez nimic prin el"},
        {"the lock's name a link to nothing",
         [&](TempDir& home) {
             fs::create_directories(lock_folder(home));
             fs::create_directory(home / "outside");
             fs::create_symlink(home / "outside" / "made-through-the-link", lock_folder(home) / name);
             return true;
         },
         "fisierul " + name + " este un link; nu creez nimic prin el"},
        {"the lock's name a FIFO",
         [&](TempDir& home) {
             fs::create_directories(lock_folder(home));
             return ::mkfifo((lock_folder(home) / name).c_str(), 0600) == 0;
         },
         "fisierul " + name + " nu este un fisier obisnuit"},
        {"~/.cache/TarvexRPG not writable",
         [&](TempDir& home) {
             fs::create_directories(lock_folder(home));
             if (::geteuid() == 0) return home.make_immutable(lock_folder(home));
             fs::permissions(lock_folder(home), fs::perms::owner_read | fs::perms::owner_exec);
             return true;
         },
         "fisierul " + name + " nu poate fi creat sau deschis (" + not_writable + ")"},
    };
    for (const auto& c : cases) {
        TempDir home;
        if (!c.make(home)) {
            std::printf("skipped \"%s\": this machine cannot make it\n", c.what);
            continue;
        }
        for (const auto& own_folder : {std::optional<fs::path>(own.path()), std::optional<fs::path>()}) {
            const RunLock lock = RunLock::acquire(data.path(), own_folder, home.path());
            EXPECT_EQ(lock.state(), RunLock::State::shared_unavailable) << c.what;
            EXPECT_EQ(lock.problem(), c.problem) << c.what;
        }
        EXPECT_TRUE(fs::is_empty(own.path())) << c.what << ": this build's own lock was let go";
        if (fs::exists(home / "outside")) {
            EXPECT_TRUE(fs::is_empty(home / "outside")) << c.what;
        }
        // Only what the case put there.
        if (fs::is_directory(fs::symlink_status(lock_folder(home)))) {
            EXPECT_EQ(std::distance(fs::directory_iterator(lock_folder(home)), fs::directory_iterator()),
                      std::string(c.what).starts_with("the lock's name") ? 1 : 0)
                << c.what;
        }
    }
}

TEST(RunLockTest, ACopyThatIsKilledLeavesNoLockBehind) {
    TempDir locks, folder;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const RunLock lock = RunLock::acquire(folder.path(), locks.path());
        const char held = lock.state() == RunLock::State::held ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        for (;;) ::pause();  // killed while it holds the lock
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(held, 'y');
    EXPECT_EQ(RunLock::acquire(folder.path(), locks.path()).state(), RunLock::State::busy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(RunLock::acquire(folder.path(), locks.path()).state(), RunLock::State::held);
}

TEST(SharedLockPlace, TheUnixHomesCacheFolder) {
    ScopedEnv home("HOME", "/home/player");
    EXPECT_EQ(shared_lock_folder(), fs::path("/home/player/.cache/TarvexRPG"));
    EXPECT_EQ(shared_lock_name(0x2a00f), "run-ino-2a00f.lock");
}

}  // namespace
}  // namespace tarvex
