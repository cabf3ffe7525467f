// One cleaning run per data folder, whatever path names the folder. The
// POSIX side (a copy that is killed, the lock shared with the Windows
// executable under Wine) is in test_run_lock_posix.cpp.

#include <gtest/gtest.h>

#include <filesystem>

#include "run_lock.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(RunLockTest, OneHolderPerFolderWhateverItsPath) {
    TempDir locks, folders;
    fs::create_directories(folders / "a");
    fs::create_directories(folders / "b");
    {
        const RunLock first = RunLock::acquire(folders / "a", locks.path());
        ASSERT_EQ(first.state(), RunLock::State::held);
        EXPECT_EQ(RunLock::acquire(folders / "a", locks.path()).state(), RunLock::State::busy);
        EXPECT_EQ(RunLock::acquire(folders / "a" / ".." / "a", locks.path()).state(), RunLock::State::busy);
        std::error_code ec;
        fs::create_directory_symlink(folders / "a", folders / "link", ec);
        if (!ec) {
            EXPECT_EQ(RunLock::acquire(folders / "link", locks.path()).state(), RunLock::State::busy);
        }
        EXPECT_EQ(RunLock::acquire(folders / "b", locks.path()).state(), RunLock::State::held);
    }
    // Let go: free again, and no lock file is left behind.
    EXPECT_EQ(RunLock::acquire(folders / "a", locks.path()).state(), RunLock::State::held);
    EXPECT_TRUE(fs::is_empty(locks.path()));
    // A folder that cannot be identified, or nowhere to put the lock: the run is not held back.
    EXPECT_EQ(RunLock::acquire(folders / "gone", locks.path()).state(), RunLock::State::unavailable);
    write_file(locks / "file", 1);
    EXPECT_EQ(RunLock::acquire(folders / "a", locks / "file").state(), RunLock::State::unavailable);
}

}  // namespace
}  // namespace tarvex
