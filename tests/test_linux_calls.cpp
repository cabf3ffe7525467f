// The layer of the kernel's calls, made as the engine makes them: in the
// Linux build through the C library, in the Windows executable under Wine
// through the instruction itself (skipped on Windows, which has no kernel
// of the kind).

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "branding.h"
#include "linux_calls.h"
#include "posix_fd.h"
#include "temp_dir.h"
#include "text.h"
#include "wine.h"

namespace tarvex {
namespace {

namespace k = kernel;

// The folder's Unix path, as the kernel names it.
std::string unix_path(const std::filesystem::path& path) {
    // Not a template, so the branch not taken is still compiled: both helpers must be declared in
    // either build.
    if constexpr (IS_WINDOWS) return wine_unix_path(path).value_or("");
    return path_text(path);
}

// Gives each test an open descriptor on a fresh folder. A skip or a failed assertion in SetUp
// keeps the test body from running. Members are destroyed in reverse order, so top goes before
// dir.
class LinuxCalls : public ::testing::Test {
protected:
    void SetUp() override {
        if (IS_WINDOWS && !under_wine()) GTEST_SKIP() << "no Linux kernel under Windows";
        ASSERT_TRUE(k::answers_directly());
        top.reset(
            k::openat(k::at::FDCWD, unix_path(dir.path()).c_str(), k::o::RDONLY | k::o::DIRECTORY | k::o::CLOEXEC));
        ASSERT_TRUE(top) << k::error();
    }
    testing::TempDir dir;
    Fd top;
};

TEST_F(LinuxCalls, MakeListIdentifyAndRemoveRelativeToAFolder) {
    ASSERT_EQ(k::mkdirat(top.get(), "sub", 0755), 0);
    Fd file(k::openat(top.get(), "f", k::o::WRONLY | k::o::CREAT | k::o::EXCL | k::o::CLOEXEC, 0644));
    ASSERT_TRUE(file);
    // EXCL makes an existing name an error instead of opening it. The error number must be read
    // before another call can replace it.
    EXPECT_EQ(k::openat(top.get(), "f", k::o::WRONLY | k::o::CREAT | k::o::EXCL | k::o::CLOEXEC, 0644), -1);
    EXPECT_EQ(k::error(), k::err::EXIST);

    k::Stat st{};
    ASSERT_EQ(k::fstatat(top.get(), "sub", &st, k::at::SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(k::is_dir(st.st_mode));
    k::Statx sx{};
    ASSERT_EQ(k::statx(top.get(), "sub", k::at::SYMLINK_NOFOLLOW, k::statx_mask::INO | k::statx_mask::TYPE, &sx), 0);
    EXPECT_EQ(sx.stx_ino, st.st_ino);
    // statx reports the device as two numbers, which device() has to pack exactly as stat's single
    // one.
    EXPECT_EQ(k::device(sx.stx_dev_major, sx.stx_dev_minor), st.st_dev);
    ASSERT_EQ(k::fstat(file.get(), &st), 0);
    EXPECT_TRUE(k::is_reg(st.st_mode));
    EXPECT_EQ(k::fchmod(file.get(), 0600), 0);
    EXPECT_EQ(k::fchmodat(top.get(), "sub", 0700, k::at::SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(k::fstatat(top.get(), "sub", &st, 0), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    std::set<std::string> names;
    // Records are read in place through a cast, hence the alignment.
    alignas(8) char batch[4096];
    // Each call returns the bytes filled, 0 at the end and -1 on failure; both end the loop, and a
    // listing cut short fails the comparison below.
    for (long n; (n = k::getdents64(top.get(), batch, sizeof batch)) > 0;)
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const k::Dirent64*>(batch + at);
            names.insert(std::string(entry->d_name) + (entry->d_type == k::dt::DIR ? "/" : ""));
            // Records vary in length: "f" takes 19 bytes of header and 2 of name, padded to 24.
            at += entry->d_reclen;
        }
    EXPECT_EQ(names, (std::set<std::string>{"./", "../", "f", "sub/"}));

    // Linux refuses to unlink a folder without REMOVEDIR, even an empty one.
    EXPECT_EQ(k::unlinkat(top.get(), "sub", 0), -1);
    EXPECT_EQ(k::error(), k::err::ISDIR);
    EXPECT_EQ(k::unlinkat(top.get(), "sub", k::at::REMOVEDIR), 0);
    EXPECT_EQ(k::unlinkat(top.get(), "f", 0), 0);
    EXPECT_EQ(k::fstatat(top.get(), "f", &st, k::at::SYMLINK_NOFOLLOW), -1);
    EXPECT_EQ(k::error(), k::err::NOENT);
    EXPECT_EQ(k::last_error().message(), "No such file or directory");
}

TEST_F(LinuxCalls, LocksProcessesAndLimits) {
    Fd file(k::openat(top.get(), "lock", k::o::RDWR | k::o::CREAT | k::o::CLOEXEC, 0600));
    ASSERT_TRUE(file);
    EXPECT_EQ(k::flock(file.get(), k::LOCK_EXCLUSIVE | k::LOCK_NO_WAIT), 0);
    // Covers one byte from the start of the file. The last field, the pid, must be 0 for this kind
    // of lock.
    k::Flock first{k::WRITE_LOCK, k::FROM_START, 0, 1, 0};
    EXPECT_EQ(k::fcntl_lock(file.get(), k::OFD_SETLK, &first), 0);
    // A second description of the same file conflicts with the first's lock.
    Fd again(k::openat(top.get(), "lock", k::o::RDWR | k::o::CLOEXEC));
    // The lock belongs to the open description, not the process, so it conflicts even here; a
    // classic process-owned lock would be granted.
    EXPECT_EQ(k::fcntl_lock(again.get(), k::OFD_SETLK, &first), -1);
    EXPECT_EQ(k::error(), k::err::AGAIN);

    k::Rlimit limit{};
    ASSERT_EQ(k::getrlimit(k::LIMIT_OPEN_FILES, &limit), 0);
    EXPECT_GT(limit.rlim_cur, 2u);
    EXPECT_GT(k::getpid(), 0);
    // Signal 0 delivers nothing and only checks that the process exists and may be signalled.
    EXPECT_EQ(k::kill(k::getpid(), 0), 0);
    Fd self(k::pidfd_open(k::getpid(), 0));
    // Kernels before 5.3 lack this call; the test then ends here as passed. Another error fails at
    // the next line.
    if (!self && k::error() == k::err::NOSYS) return;
    ASSERT_TRUE(self);
    // A pidfd becomes readable when its process ends; with a timeout of 0, poll returns at once
    // with the number of ready descriptors.
    k::PollFd wait{self.get(), k::POLL_READABLE, 0};
    EXPECT_EQ(k::poll(&wait, 1, 0), 0);  // this process has not ended
    EXPECT_EQ(k::pidfd_send_signal(self.get(), 0), 0);
}

}  // namespace
}  // namespace tarvex
