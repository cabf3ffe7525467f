#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "fs_ops.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::TempDir;
using testing::write_file;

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

TEST_P(FsOps, FolderSizeAddsFilesAtEveryDepthAndNothingBehindDirectoryLinks) {
    Canary canary(dir / "outside");
    plant_links(dir / "cache", canary);
    // 100 + 200 + 300, and the 1000 bytes of the file that a link points at.
    EXPECT_EQ(folder_size(dir / "cache", threads()), 1600u);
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

TEST_P(FsOps, DeleteTreeOfALinkedCacheRemovesOnlyTheLink) {
    Canary canary(dir / "outside");
    fs::create_directory_symlink(canary.root, dir / "cache");
    const DeleteResult result = delete_tree(dir / "cache", threads());
    EXPECT_TRUE(result.gone);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "cache")));
    EXPECT_TRUE(canary.intact());
}

TEST_P(FsOps, DeleteTreeOfAMissingFolderReportsItGone) {
    EXPECT_TRUE(delete_tree(dir / "missing", threads()).gone);
}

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

TEST_P(FsOps, AtMostFifteenErrorsAreRecorded) {
    if (!testing::can_make_immutable()) GTEST_SKIP() << "needs root and chattr";
    const fs::path cache = dir / "cache";
    for (int i = 0; i < 20; ++i) {
        write_file(cache / "held" / ("f" + std::to_string(i)), 1);
        ASSERT_TRUE(dir.make_immutable(cache / "held" / ("f" + std::to_string(i))));
    }
    const DeleteResult result = delete_tree(cache, threads());
    EXPECT_FALSE(result.gone);
    ASSERT_EQ(result.errors.size(), 15u);
    for (const std::string& e : result.errors) EXPECT_TRUE(e.starts_with((cache / "held" / "f").string())) << e;
    // The same fifteen, in the same order, whatever the number of threads.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fs::exists(cache / "held" / ("f" + std::to_string(i))));
    EXPECT_EQ(delete_tree(cache, 1).errors, result.errors);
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

INSTANTIATE_TEST_SUITE_P(Threads, FsOps, ::testing::Values(1u, 4u));

TEST(ForceRemove, RepairsAReadOnlyFileAndRepeatsTheStep) {
    TempDir dir;
    write_file(dir / "ro", 3);
    ::chmod((dir / "ro").c_str(), 0444);
    EXPECT_NO_THROW(_force_remove(FsOp::remove_file, dir / "ro"));
    EXPECT_FALSE(fs::exists(dir / "ro"));
}

TEST(ForceRemove, FailsWhenTheRepeatFailsAndNeverTouchesALinksTarget) {
    TempDir dir;
    Canary canary(dir / "outside");
    fs::create_directory(dir / "cache");
    fs::create_symlink(canary.root / "precious.txt", dir / "cache" / "link");
    EXPECT_THROW(_force_remove(FsOp::remove_file, dir / "cache" / "link"), std::system_error);
    EXPECT_TRUE(canary.intact());
    EXPECT_THROW(_force_remove(FsOp::remove_file, dir / "missing"), std::system_error);
    EXPECT_THROW(_force_remove(FsOp::remove_dir, dir / "cache"), std::system_error);
    EXPECT_NO_THROW(_force_remove(FsOp::list_dir, dir / "cache"));
}

}  // namespace
}  // namespace tarvex
