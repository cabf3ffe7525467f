// Sizes as text, and the count of the walks' work. The tree walks have tests
// for each system: POSIX's in test_fs_ops_posix.cpp, Windows' in
// windows/test_windows.cpp.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "fs_ops.h"
#include "temp_dir.h"

namespace tarvex {
namespace {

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

}  // namespace
}  // namespace tarvex
