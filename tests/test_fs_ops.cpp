// Sizes as text, the count of the walks' work, and trees changed under a
// walk at the moments that matter. The tree walks' other tests are each
// system's: POSIX's in test_fs_ops_posix.cpp, Windows' in windows/test_fs_ops_win.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "branding.h"
#include "fs_ops.h"
#include "temp_dir.h"
#include "text.h"
#include "walk_seams_hook.h"
#include "wine.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::TempDir;
using testing::write_file;

// The C library's locale set to a Romanian desktop's for the test's span,
// whose decimal point is a comma; "C" again afterwards.
class RomanianLocale {
public:
    RomanianLocale() {
        // glibc's name, then the Windows C runtime's.
        for (const char* name : {"ro_RO.UTF-8", "Romanian_Romania.1250"})
            if (std::setlocale(LC_ALL, name)) return;
    }
    ~RomanianLocale() { std::setlocale(LC_ALL, "C"); }
    // Whether the locale was there to be set, its decimal point a comma.
    static bool in_force() { return std::string(std::localeconv()->decimal_point) == ","; }
};

TEST(Human, PicksTheUnitOnTheExactCountAndRoundsWhateverTheLocale) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {154112, "150.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {4718592, "4.5 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5368709120, "5.00 GB"},
        {1099511627776, "1024.00 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(human(c.bytes), c.text) << c.bytes;

    const RomanianLocale romanian;
    ASSERT_TRUE(RomanianLocale::in_force()) << "no Romanian locale on this machine: scripts/deps.sh test makes it";
    for (const auto& c : cases) EXPECT_EQ(human(c.bytes), c.text) << c.bytes << " under a Romanian locale";
}

// Measuring and deleting each raise the count as they work: the window tells
// a run that goes slowly from one that a file system holds by it.
TEST(WalkActivity, EachWalkRaisesIt) {
    testing::TempDir dir;
    testing::write_file(dir / "cache" / "sub" / "a", 10);
    std::uint64_t seen = walk_activity();
    EXPECT_EQ(folder_size(dir / "cache"), 10u);
    EXPECT_GT(walk_activity(), seen);
    seen = walk_activity();
    EXPECT_TRUE(delete_tree(dir / "cache").gone);
    EXPECT_GT(walk_activity(), seen);
}

// ---- Walks that every engine takes alike, with one thread and with several ----

class Walks : public ::testing::TestWithParam<unsigned> {
protected:
    unsigned threads() const { return GetParam(); }
    TempDir dir;
};

// A stop asked for before the walk reads anything: it returns without a count.
TEST_P(Walks, FolderSizeStopsWhenAsked) {
    write_file(dir / "cache" / "a", 100);
    write_file(dir / "cache" / "sub" / "b", 200);
    std::stop_source stop;
    EXPECT_EQ(folder_size(dir / "cache", threads(), stop.get_token()), 300u);
    stop.request_stop();
    EXPECT_EQ(folder_size(dir / "cache", threads(), stop.get_token()), 0u);
}

TEST_P(Walks, AtMostFifteenErrorsAreRecorded) {
    if (!testing::can_make_immutable()) GTEST_SKIP() << "needs root and chattr";
    const fs::path cache = dir / "cache";
    for (int i = 0; i < 20; ++i) {
        write_file(cache / "held" / ("f" + std::to_string(i)), 1);
        ASSERT_TRUE(dir.make_immutable(cache / "held" / ("f" + std::to_string(i))));
    }
    const DeleteResult result = delete_tree(cache, threads());
    EXPECT_FALSE(result.gone);
    ASSERT_EQ(result.errors.size(), MAX_DELETE_ERRORS);
    for (const std::string& e : result.errors) EXPECT_TRUE(e.starts_with(path_text(cache / "held" / "f"))) << e;
    EXPECT_TRUE(result.more_unnamed);
    // The same fifteen, in the same order, whatever the number of threads.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(fs::exists(cache / "held" / ("f" + std::to_string(i))));
    EXPECT_EQ(delete_tree(cache, 1).errors, result.errors);
}

INSTANTIATE_TEST_SUITE_P(Threads, Walks, ::testing::Values(1u, 4u));

// ---- A tree changed at the moment that matters ---------------------------------
// Each test stops the walk at one moment (engine/walk_seams.h) and changes the
// tree exactly then, as another program of the player's could; the check it
// names (engine/safety_checks.h) is what keeps the walk from acting on what
// was put in place. Every one runs with one thread and with several.
class ChangedTree : public ::testing::TestWithParam<unsigned> {
protected:
    unsigned threads() const { return GetParam(); }
    // Renames `from` to `to` from within the walk; the test says whether each did.
    void rename(const fs::path& from, const fs::path& to) {
        renamed = testing::rename_from_outside(from, to) && renamed;
    }
    TempDir dir;
    std::atomic<bool> renamed{true};
};

// The file-by-file pass runs where the recursive delete stopped: at `imm`, a
// file not even root can remove, in the top. Below the top, `d1` holds a file
// and a chain of 16 folders, deep enough that the Linux engine's pass lets go
// of d1's descriptor and gets it back on the way up.
bool make_chain_below_d1(TempDir& dir, const fs::path& cache) {
    write_file(cache / "imm", 1);
    write_file(cache / "d1" / "f", 1);
    fs::path at = cache / "d1";
    for (int level = 2; level <= 17; ++level) fs::create_directory(at /= "d" + std::to_string(level));
    return dir.make_immutable(cache / "imm");
}

// The Windows engine has no way up to take: it opens a folder again from the
// nearest ancestor it holds, checked under Wine as every open it makes.
bool has_climbs() { return !IS_WINDOWS || uses_linux_engine(); }

// Getting d1 back, the pass climbs out of d2 through "..", else opens d1 by
// name from the top. d2 is moved away first, so ".." leads elsewhere: the
// folder found must be d1 (climb_dotdot); d1 is then replaced by another
// folder, so the name leads elsewhere too (reopen_by_name). What was found in
// d1's place keeps its file, and is named as what stays.
TEST_P(ChangedTree, AFolderGotBackOnTheWayUpIsTheOneLeft) {
    if (!has_climbs()) GTEST_SKIP() << "the Windows engine has no climb";
    if (!testing::can_make_immutable()) GTEST_SKIP() << "needs root and chattr";
    const struct {
        const char* what;
        bool replace_d1;
    } cases[] = {{"d2 moved out", false}, {"d2 moved out, d1 replaced", true}};
    for (const auto& c : cases) {
        TempDir tree;
        const fs::path cache = tree / "cache", outside = tree / "outside";
        ASSERT_TRUE(make_chain_below_d1(tree, cache));
        write_file(outside / "moved-to" / "f", 7);
        write_file(outside / "put-in-place" / "f", 7);
        std::atomic<bool> changed{false};
        testing::SeamHook hook([&](seams::Moment moment, std::string_view name) {
            if (moment != seams::Moment::climb || name != "d2" || changed.exchange(true)) return;
            rename(cache / "d1" / "d2", outside / "moved-to" / "d2");
            if (!c.replace_d1) return;
            rename(cache / "d1", outside / "d1");
            rename(outside / "put-in-place", cache / "d1");
        });
        const DeleteResult result = delete_tree(cache, threads());
        ASSERT_TRUE(changed && renamed) << c.what;
        EXPECT_EQ(fs::file_size(outside / "moved-to" / "f"), 7u) << c.what;
        EXPECT_EQ(fs::file_size(c.replace_d1 ? cache / "d1" / "f" : outside / "moved-to" / "f"), 7u) << c.what;
        EXPECT_FALSE(result.gone) << c.what;
        EXPECT_EQ(result.errors.front(), path_text(cache / "imm") + " -> Operation not permitted") << c.what;
        // What was put in d1's place stays, and is named: nothing inside it is.
        const std::string d1 = path_text(cache / "d1") + " -> Directory not empty";
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), d1), c.replace_d1 ? 1 : 0) << c.what;
    }
}

// Between the two passes the top is replaced by another folder: the pass
// empties nothing of it and removes nothing, and names the cache (reopen_top;
// under Wine's Windows engine, wine_folder).
TEST_P(ChangedTree, AnotherFolderPutInTheTopsPlaceIsNotEmptied) {
    if (!testing::can_make_immutable()) GTEST_SKIP() << "needs root and chattr";
    const fs::path cache = dir / "cache", outside = dir / "outside";
    ASSERT_TRUE(make_chain_below_d1(dir, cache));
    write_file(outside / "other" / "f", 7);
    std::atomic<bool> changed{false};
    testing::SeamHook hook([&](seams::Moment moment, std::string_view) {
        if (moment != seams::Moment::reopen_top || changed.exchange(true)) return;
        rename(cache, outside / "cache");
        rename(outside / "other", cache);
    });
    const DeleteResult result = delete_tree(cache, threads());
    ASSERT_TRUE(dir.make_immutable(outside / "cache" / "imm"));  // so that the fixture clears it where it went
    ASSERT_TRUE(changed && renamed);
    EXPECT_EQ(fs::file_size(cache / "f"), 7u);
    EXPECT_FALSE(result.gone);
    ASSERT_FALSE(result.errors.empty());
    if (uses_linux_engine())
        EXPECT_EQ(result.errors, std::vector<std::string>{path_text(cache) + " -> Stale file handle"});
    else
        EXPECT_TRUE(result.errors.front().starts_with(path_text(cache) + " -> ")) << result.errors.front();
}

// A folder handed to another thread is removed, once emptied, through its
// parent, reached through "..". The first one to climb is moved away just
// before: ".." then leads to a folder that holds an empty folder of the same
// name, which must stay (climb_parent). The file-by-file pass then ends the
// job. Only a walk of several threads hands folders on.
TEST(ChangedTreeByThreads, AFolderEmptiedByAnotherThreadIsRemovedOnlyFromItsParent) {
    if (!has_climbs()) GTEST_SKIP() << "the Windows engine has no climb";
    TempDir dir;
    const fs::path cache = dir / "cache", decoys = dir / "decoys";
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    for (const auto& name : names) {
        write_file(cache / name / "f", 1);
        fs::create_directories(decoys / name);
    }
    std::atomic<bool> changed{false}, renamed{false};
    testing::SeamHook hook([&](seams::Moment moment, std::string_view name) {
        if (moment != seams::Moment::climb || changed.exchange(true)) return;
        renamed = testing::rename_from_outside(cache / std::string(name), decoys / "moved");
    });
    const DeleteResult result = delete_tree(cache, 4);
    ASSERT_TRUE(changed && renamed);
    for (const auto& name : names) EXPECT_TRUE(fs::is_directory(decoys / name)) << name;
    EXPECT_TRUE(result.gone);
    EXPECT_TRUE(result.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Threads, ChangedTree, ::testing::Values(1u, 4u));

}  // namespace
}  // namespace tarvex
