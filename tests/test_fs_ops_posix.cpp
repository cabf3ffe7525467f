// Measuring and deleting trees on POSIX: links, permissions, mounts, deep
// chains, each with one thread and with several.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "cleaning_run.h"
#include "fs_ops.h"
#include "os.h"
#include "posix_child.h"
#include "temp_dir.h"
#include "walk_seams_hook.h"
#include "work_pool.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::CHILD_SKIPPED;
using testing::in_child;
using testing::TempDir;
using testing::write_file;

// Runs a test body in a child process (see posix_child.h).
#define RUN_IN_CHILD(...)                                                         \
    do {                                                                          \
        const int code = in_child(__VA_ARGS__);                                   \
        if (code == CHILD_SKIPPED) GTEST_SKIP() << "not allowed on this machine"; \
        EXPECT_EQ(code, 0);                                                       \
    } while (0)

mode_t mode_of(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Every tree test runs with one thread and with several: the results must not differ.
class FsOps : public ::testing::TestWithParam<unsigned> {
protected:
    unsigned threads() const { return GetParam(); }
    TempDir dir;
};

// A folder outside the cache that links from inside must never reach.
struct Canary {
    explicit Canary(const fs::path& where) : root(where) {
        write_file(root / "precious.txt", 1000);
        write_file(root / "deeper" / "photo.jpg", 5000);
        ::chmod((root / "precious.txt").c_str(), 0444);
    }
    bool intact() const {
        struct stat st;
        return fs::file_size(root / "precious.txt") == 1000 && fs::file_size(root / "deeper" / "photo.jpg") == 5000 &&
               ::stat((root / "precious.txt").c_str(), &st) == 0 && (st.st_mode & 07777) == 0444;
    }
    fs::path root;
};

// A cache with links to the canary at several depths, plus a link to a file of it.
void plant_links(const fs::path& cache, const Canary& canary) {
    write_file(cache / "a.bin", 100);
    write_file(cache / "sub" / "b.bin", 200);
    write_file(cache / "sub" / "deep" / "c.bin", 300);
    fs::create_directory_symlink(canary.root, cache / "to-canary");
    fs::create_directory_symlink(canary.root, cache / "sub" / "deep" / "to-canary");
    fs::create_symlink(canary.root / "precious.txt", cache / "sub" / "precious-link");
    fs::create_symlink(cache / "nowhere", cache / "dangling");
}

TEST_P(FsOps, FolderSizeOfNothingIsZero) {
    write_file(dir / "file", 10);
    fs::create_directory(dir / "empty");
    EXPECT_EQ(folder_size(dir / "missing", threads()), 0u);
    EXPECT_EQ(folder_size(dir / "file", threads()), 0u);
    EXPECT_EQ(folder_size(dir / "empty", threads()), 0u);
}

TEST_P(FsOps, FolderSizeAddsFilesAtEveryDepthAndNothingForLinks) {
    Canary canary(dir / "outside");
    plant_links(dir / "cache", canary);
    // 100 + 200 + 300: removing the link to a 1000-byte file frees none of it.
    EXPECT_EQ(folder_size(dir / "cache", threads()), 600u);
    fs::create_directory(dir / "only-a-link");
    fs::create_symlink(canary.root / "precious.txt", dir / "only-a-link" / "link");
    EXPECT_EQ(folder_size(dir / "only-a-link", threads()), 0u);
}

TEST_P(FsOps, FolderSizeOfALinkedCacheIsZero) {
    Canary canary(dir / "outside");
    fs::create_directory_symlink(canary.root, dir / "cache");
    EXPECT_EQ(folder_size(dir / "cache", threads()), 0u);
}

TEST_P(FsOps, FolderSizeSurvivesLinkLoops) {
    fs::create_directories(dir / "cache" / "x");
    write_file(dir / "cache" / "x" / "f", 7);
    fs::create_directory_symlink(dir / "cache", dir / "cache" / "x" / "up");
    fs::create_symlink(dir / "cache" / "b", dir / "cache" / "a");
    fs::create_symlink(dir / "cache" / "a", dir / "cache" / "b");
    EXPECT_EQ(folder_size(dir / "cache", threads()), 7u);
    EXPECT_EQ(delete_tree(dir / "cache", threads()).gone, true);
}

TEST_P(FsOps, DeleteTreeRemovesEverythingWithOddNamesAndDeepNesting) {
    const fs::path cache = dir / "cache";
    write_file(cache / "spatii si ășț" / "fișier 🎮.bin", 50);
    fs::create_directories(cache / "empty" / "also empty");
    fs::path deep = cache;
    for (int i = 0; i < 200; ++i) deep /= "d";
    write_file(deep / "bottom.bin", 9);
    for (int i = 0; i < 50; ++i) write_file(cache / "wide" / std::to_string(i) / "f", i);
    ::chmod((cache / "wide" / "3" / "f").c_str(), 0444);

    EXPECT_EQ(folder_size(cache, threads()), 50u + 9u + 49u * 50u / 2u);
    const DeleteResult result = delete_tree(cache, threads());
    EXPECT_TRUE(result.gone);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(fs::exists(dir.path()));
}

TEST_P(FsOps, DeleteTreeRemovesLinksAsLinksAndLeavesTheirTargets) {
    Canary canary(dir / "outside");
    plant_links(dir / "cache", canary);
    const DeleteResult result = delete_tree(dir / "cache", threads());
    EXPECT_TRUE(result.gone);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(canary.intact());
}

// A cache moved to another disk and linked back: the link stays, named as
// left on purpose, and nothing behind it is touched.
TEST_P(FsOps, DeleteTreeOfALinkedCacheLeavesTheLinkAndItsTarget) {
    Canary canary(dir / "outside");
    fs::create_directory_symlink(canary.root, dir / "cache");
    const DeleteResult result = delete_tree(dir / "cache", threads());
    EXPECT_FALSE(result.gone);
    EXPECT_EQ(result.errors,
              std::vector<std::string>{(dir / "cache").string() + " -> link lasat pe loc intentionat (duce in alt loc; "
                                                                  "nu curat ce e acolo)"});
    EXPECT_TRUE(result.only_on_purpose());
    EXPECT_TRUE(fs::is_symlink(dir / "cache"));
    EXPECT_TRUE(canary.intact());
}

TEST_P(FsOps, DeleteTreeOfAMissingFolderReportsItGone) { EXPECT_TRUE(delete_tree(dir / "missing", threads()).gone); }

TEST_P(FsOps, OneFileThatCannotBeRemovedLeavesOnlyItsWay) {
    if (!testing::can_make_immutable()) GTEST_SKIP() << "needs root and chattr";
    const fs::path cache = dir / "cache";
    write_file(cache / "x" / "y" / "held.bin", 10);
    write_file(cache / "x" / "y" / "free.bin", 10);
    write_file(cache / "x" / "other.bin", 10);
    write_file(cache / "z" / "more.bin", 10);
    ASSERT_TRUE(dir.make_immutable(cache / "x" / "y" / "held.bin"));

    const DeleteResult result = delete_tree(cache, threads());
    EXPECT_FALSE(result.gone);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], (cache / "x" / "y" / "held.bin").string() + " -> Operation not permitted");
    EXPECT_TRUE(fs::exists(cache / "x" / "y" / "held.bin"));
    EXPECT_FALSE(fs::exists(cache / "x" / "y" / "free.bin"));
    EXPECT_FALSE(fs::exists(cache / "x" / "other.bin"));
    EXPECT_FALSE(fs::exists(cache / "z"));
}

TEST_P(FsOps, AFolderThatCannotGoIsTheOnlyError) {
    if (!testing::can_make_immutable()) GTEST_SKIP() << "needs root and chattr";
    const fs::path cache = dir / "parent" / "cache";
    write_file(cache / "sub" / "f", 5);
    ASSERT_TRUE(dir.make_immutable(dir / "parent"));
    const DeleteResult result = delete_tree(cache, threads());
    EXPECT_FALSE(result.gone);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], cache.string() + " -> Operation not permitted");
    EXPECT_FALSE(fs::exists(cache / "sub"));
}

TEST_P(FsOps, AHardLinkFromOutsideKeepsTheOutsideFilesMode) {
    // One file that not even root can remove sends the delete to its file-by-file pass.
    if (!testing::can_make_immutable()) GTEST_SKIP() << "needs root and chattr";
    Canary canary(dir / "outside");
    const fs::path cache = dir / "cache";
    write_file(cache / "x" / "held.bin", 1);
    fs::create_hard_link(canary.root / "precious.txt", cache / "x" / "hard");
    fs::create_hard_link(canary.root / "precious.txt", cache / "hard");
    ASSERT_TRUE(dir.make_immutable(cache / "x" / "held.bin"));

    const DeleteResult result = delete_tree(cache, threads());
    EXPECT_EQ(result.errors,
              std::vector<std::string>{(cache / "x" / "held.bin").string() + " -> Operation not permitted"});
    EXPECT_FALSE(fs::exists(cache / "x" / "hard"));
    EXPECT_FALSE(fs::exists(cache / "hard"));
    EXPECT_TRUE(canary.intact());
}

TEST_P(FsOps, ThePlayersOwnLockedFoldersGoAndNobodyElsesChange) {
    // As an ordinary user: a read-only folder, a folder without any
    // permission, nested, and one that can be listed but not searched, all
    // the user's own; a hard link to a read-only file
    // of the user's outside the cache. Beside them, a folder of another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the other user's folder";
    Canary canary(dir / "outside");
    const fs::path cache = dir / "cache";
    write_file(cache / "ro" / "a", 10);
    write_file(cache / "ro" / "sub" / "b", 10);
    fs::create_hard_link(canary.root / "precious.txt", cache / "ro" / "hard");
    write_file(cache / "locked" / "c", 10);
    write_file(cache / "locked" / "inner" / "d", 10);
    write_file(cache / "listable" / "inner" / "g", 10);
    write_file(dir / "other" / "theirs" / "e", 10);
    testing::give_to_nobody(dir.path());
    ::chmod((cache / "listable").c_str(), 0444);
    for (const char* locked : {"ro/sub", "ro"}) ::chmod((cache / locked).c_str(), 0555);
    for (const char* locked : {"locked/inner", "locked"}) ::chmod((cache / locked).c_str(), 0000);
    ::lchown((dir / "other" / "theirs").c_str(), 0, 0);
    ::lchown((dir / "other" / "theirs" / "e").c_str(), 0, 0);
    ::chmod((dir / "other" / "theirs").c_str(), 0555);

    const unsigned n = threads();
    RUN_IN_CHILD([&] {
        if (!testing::become_nobody()) return CHILD_SKIPPED;
        const DeleteResult result = delete_tree(cache, n);
        CHILD_CHECK(result.gone);
        CHILD_CHECK(result.errors.empty());
        const DeleteResult other = delete_tree(dir / "other", n);
        CHILD_CHECK(other.errors ==
                    std::vector<std::string>{(dir / "other" / "theirs" / "e").string() + " -> Permission denied"});
        return 0;
    });
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(canary.intact());
    EXPECT_EQ(mode_of(dir / "other" / "theirs"), 0555u);
    EXPECT_TRUE(fs::exists(dir / "other" / "theirs" / "e"));
}

TEST_P(FsOps, BesideAnotherErrorWhatCannotGoIsNamedAndWhatCanGoesThroughTheRepair) {
    // A file not even root can remove, in the cache itself, stops the first
    // pass before any folder is entered; the file-by-file pass meets the rest
    // as nobody: a folder of another user's that cannot be listed, and a
    // read-only folder of nobody's holding an empty folder and a link.
    if (::geteuid() != 0 || !testing::can_make_immutable()) GTEST_SKIP() << "needs root and chattr";
    Canary canary(dir / "outside");
    const fs::path cache = dir / "cache";
    write_file(cache / "held.bin", 1);
    write_file(cache / "secret" / "theirs.bin", 10);
    fs::create_directories(cache / "ro" / "empty");
    fs::create_directory_symlink(canary.root, cache / "ro" / "link");
    testing::give_to_nobody(dir.path());
    ::lchown((cache / "secret").c_str(), 0, 0);
    ::chmod((cache / "secret").c_str(), 0700);
    ::chmod((cache / "ro").c_str(), 0555);
    ASSERT_TRUE(dir.make_immutable(cache / "held.bin"));

    const unsigned n = threads();
    RUN_IN_CHILD([&] {
        if (!testing::become_nobody()) return CHILD_SKIPPED;
        DeleteResult result = delete_tree(cache, n);
        CHILD_CHECK(!result.gone);
        std::sort(result.errors.begin(), result.errors.end());
        const std::vector<std::string> named = {(cache / "held.bin").string() + " -> Operation not permitted",
                                                (cache / "secret").string() + " -> Permission denied"};
        CHILD_CHECK(result.errors == named);
        return 0;
    });
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "ro")));
    EXPECT_TRUE(fs::exists(cache / "secret" / "theirs.bin"));
    EXPECT_TRUE(canary.intact());
}

TEST_P(FsOps, AMountInsideTheCacheIsNeitherMeasuredNorEnteredButNamed) {
    // Another file system at cache/deep/tmp, and a bind mount of this one,
    // which keeps its device, at cache/mnt.
    Canary canary(dir / "outside");
    const fs::path cache = dir / "cache";
    write_file(cache / "keep.bin", 10);
    write_file(cache / "deep" / "file", 5);
    fs::create_directories(cache / "deep" / "tmp");
    fs::create_directories(cache / "mnt");
    const unsigned n = threads();
    RUN_IN_CHILD([&] {
        if (!testing::own_mount_namespace() ||
            ::mount(canary.root.c_str(), (cache / "mnt").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount("tmpfs", (cache / "deep" / "tmp").c_str(), "tmpfs", 0, nullptr) != 0)
            return CHILD_SKIPPED;
        write_file(cache / "deep" / "tmp" / "t", 20);
        ::chmod((cache / "deep" / "tmp").c_str(), 0555);
        CHILD_CHECK(folder_size(cache, n) == 15u);
        const DeleteResult result = delete_tree(cache, n);
        CHILD_CHECK(!result.gone);
        std::vector<std::string> errors = result.errors;
        std::sort(errors.begin(), errors.end());
        const std::string crossing = " -> " + std::system_category().message(EXDEV);
        CHILD_CHECK(errors == (std::vector<std::string>{(cache / "deep" / "tmp").string() + crossing,
                                                        (cache / "mnt").string() + crossing}));
        CHILD_CHECK(canary.intact());
        CHILD_CHECK(mode_of(canary.root) == 0755u && mode_of(canary.root / "deeper") == 0755u);
        CHILD_CHECK(fs::file_size(cache / "deep" / "tmp" / "t") == 20u);
        CHILD_CHECK(mode_of(cache / "deep" / "tmp") == 0555u);
        CHILD_CHECK(!fs::exists(cache / "keep.bin") && !fs::exists(cache / "deep" / "file"));
        return 0;
    });
    EXPECT_TRUE(canary.intact());
}

// A cache folder that is a mount point (a RAM disk, or a cache bind-mounted
// from another disk) cannot go while mounted: emptied, it counts as gone, and
// a run reports it cleaned.
TEST_P(FsOps, ACacheThatIsAMountPointIsEmptiedAndCountsAsGone) {
    const fs::path data = dir / "data", disk = dir / "other-disk";
    for (const char* name : {"cache", "server-cache"}) fs::create_directories(data / name);
    fs::create_directories(disk);
    const unsigned n = threads();
    RUN_IN_CHILD([&] {
        if (!testing::own_mount_namespace() || ::mount("tmpfs", (data / "cache").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount(disk.c_str(), (data / "server-cache").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return CHILD_SKIPPED;
        for (const char* name : {"cache", "server-cache"}) {
            write_file(data / name / "a.bin", 100);
            write_file(data / name / "sub" / "deeper" / "b.bin", 200);
        }
        for (const char* name : {"cache", "server-cache"}) {
            const DeleteResult result = delete_tree(data / name, n);
            CHILD_CHECK(result.gone && result.errors.empty());
            CHILD_CHECK(fs::is_directory(data / name) && fs::is_empty(data / name));
        }
        CHILD_CHECK(fs::is_empty(disk));
        // Where the file-by-file pass ends the job: a file that comes into
        // "sub" once it is listed keeps the recursive delete from removing it.
        write_file(data / "cache" / "sub" / "deeper" / "b.bin", 200);
        {
            bool added = false;
            testing::SeamHook hook([&](seams::Moment moment, std::string_view name) {
                if (moment == seams::Moment::opened && name == "deeper" && !std::exchange(added, true))
                    write_file(data / "cache" / "sub" / "late.bin", 10);
            });
            const DeleteResult late = delete_tree(data / "cache", n);
            CHILD_CHECK(added && late.gone && late.errors.empty() && fs::is_empty(data / "cache"));
        }
        // A run says it cleaned them.
        write_file(data / "cache" / "c.bin", 1024);
        write_file(data / "server-cache" / "c.bin", 1024);
        RunActions actions;
        actions.running_processes = [] { return std::vector<std::string>{}; };
        actions.pause = [](std::chrono::milliseconds) {};
        std::vector<std::string> lines;
        cleaning_run(
            data,
            [&](WorkerMessage m) {
                if (const auto* log = std::get_if<msg::Log>(&m)) lines.push_back(log->text);
            },
            actions);
        const auto said = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        CHILD_CHECK(said("✓ cache — sters (1.0 KB eliberati)"));
        CHILD_CHECK(said("✓ server-cache — sters (1.0 KB eliberati)"));
        CHILD_CHECK(said("GATA! Cache-ul FiveM a fost curatat."));
        return 0;
    });
}

// A chain of `depth` folders named "d" below `top`, each made relative to the
// one above so that no long path is ever built; 3 bytes halfway, 5 at the bottom.
void make_chain(const fs::path& top, int depth) {
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; level <= depth && fd >= 0; ++level) {
        ::mkdirat(fd, "d", 0755);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        if (level == depth / 2 || level == depth) {
            const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
            ::write(file, "xxxxx", level == depth ? 5 : 3);
            ::close(file);
        }
    }
    if (fd >= 0) ::close(fd);
}

TEST_P(FsOps, DeepChainsAreMeasuredAndDeletedUnderTheCommonDescriptorLimit) {
    // In memory where there is a tmpfs: on a disk mounted with discard, 60,000 removals wait on the disk.
    TempDir dir = TempDir::in_memory();
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const int depth : {1500, 30000}) {
        const fs::path cache = dir / ("cache" + std::to_string(depth));
        make_chain(cache, depth);
        struct rlimit low = saved;
        low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        const std::uint64_t size = folder_size(cache, threads());
        const DeleteResult result = delete_tree(cache, threads());
        ::setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(size, 8u) << depth;
        EXPECT_TRUE(result.gone) << depth;
        EXPECT_TRUE(result.errors.empty()) << depth;
        if (fs::exists(cache)) std::system(("rm -rf '" + cache.string() + "'").c_str());
    }
}

TEST_P(FsOps, SizesThatWouldWrapStopAtTheLargestCount) {
    // Two sparse files of 2^63 - 1 bytes and one of 3; a tmpfs allows such sizes.
    TempDir shm = TempDir::in_memory();
    const fs::path cache = shm / "cache";
    write_file(cache / "small", 3);
    for (const char* name : {"a", "b"}) {
        write_file(cache / "sparse" / name, 0);
        if (::truncate((cache / "sparse" / name).c_str(), INT64_MAX) != 0)
            GTEST_SKIP() << "no file system here allows files of 2^63 - 1 bytes";
    }
    EXPECT_EQ(folder_size(cache, threads()), UINT64_MAX);
    EXPECT_EQ(folder_size(cache / "sparse", threads()), UINT64_MAX - 1);
    EXPECT_EQ(add_sizes(UINT64_MAX - 1, 3), UINT64_MAX);
    EXPECT_EQ(add_sizes(5, 3), 8u);
}

INSTANTIATE_TEST_SUITE_P(Threads, FsOps, ::testing::Values(1u, 4u));

TEST(WalkThreads, AWalkGoesOnWithTheThreadsItGets) {
    // Under a process limit that the walk's helper threads cannot pass.
    TempDir dir;
    const fs::path cache = dir / "cache";
    for (int i = 0; i < 40; ++i) write_file(cache / std::to_string(i) / "sub" / "f", 10);
    testing::give_to_nobody(dir.path());
    RUN_IN_CHILD([&] {
        const struct rlimit one = {1, 1};
        if (!testing::become_nobody() || ::setrlimit(RLIMIT_NPROC, &one) != 0) return CHILD_SKIPPED;
        try {
            std::thread([] {}).join();
            return CHILD_SKIPPED;  // the limit does not bind here
        } catch (const std::system_error&) {
        }
        CHILD_CHECK(folder_size(cache, 4) == 400u);
        const DeleteResult result = delete_tree(cache, 4);
        CHILD_CHECK(result.gone && result.errors.empty());
        return 0;
    });
    EXPECT_FALSE(fs::exists(cache));
}

TEST(WalkThreads, TwoForEachCpuTheCallingThreadMayRunOn) {
    // A thread of the test's own, confined as taskset would confine the
    // program to the first one or two CPUs it may use: the machine's count of
    // CPUs is no guide then.
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    EXPECT_EQ(usable_cpus(), cpus.size());
    for (const unsigned confined : {1u, 2u}) {
        if (cpus.size() < confined) GTEST_SKIP() << "the test may run on " << cpus.size() << " CPU only";
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (unsigned i = 0; i < confined; ++i) CPU_SET(cpus[i], &set);
            ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
            EXPECT_EQ(usable_cpus(), confined);
            EXPECT_EQ(default_threads(0), 2 * confined);
            EXPECT_EQ(default_threads(3), 3u) << "a count asked for is kept";
        }).join();
    }
}

TEST(ForceRemove, MendsTheFolderThatLacksPermissionNeverTheEntry) {
    TempDir dir;
    // Removing needs write and search on the folder; the file keeps its mode.
    write_file(dir / "ro" / "f", 3);
    ::chmod((dir / "ro" / "f").c_str(), 0444);
    ::chmod((dir / "ro").c_str(), 0555);
    EXPECT_NO_THROW(_force_remove(FsOp::remove_file, dir / "ro" / "f"));
    EXPECT_FALSE(fs::exists(dir / "ro" / "f"));
    EXPECT_EQ(mode_of(dir / "ro"), 0755u);
    // Listing needs read, write and search on the folder itself.
    fs::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0000);
    EXPECT_NO_THROW(_force_remove(FsOp::list_dir, dir / "locked"));
    EXPECT_EQ(mode_of(dir / "locked"), 0700u);
}

TEST(ForceRemove, FailsWhenTheRepeatFailsAndNeverReachesThroughALink) {
    TempDir dir;
    Canary canary(dir / "outside");
    ::chmod(canary.root.c_str(), 0555);
    fs::create_directory(dir / "cache");
    fs::create_directory_symlink(canary.root, dir / "cache" / "link");
    EXPECT_THROW(_force_remove(FsOp::list_dir, dir / "cache" / "link"), std::system_error);
    EXPECT_EQ(mode_of(canary.root), 0555u);
    EXPECT_TRUE(canary.intact());
    EXPECT_THROW(_force_remove(FsOp::remove_file, dir / "missing"), std::system_error);
    EXPECT_THROW(_force_remove(FsOp::remove_dir, dir / "cache"), std::system_error);
    ::chmod(canary.root.c_str(), 0755);
}

}  // namespace
}  // namespace tarvex
