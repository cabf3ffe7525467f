// Sizes as text. The tree walks have tests for each system: POSIX's in
// test_fs_ops_posix.cpp, Windows' in windows/test_windows.cpp.

#include <gtest/gtest.h>

#include "fs_ops.h"

namespace tarvex {
namespace {

TEST(Human, PicksTheUnitOnTheExactCountAndRounds) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {4718592, "4.5 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5368709120, "5.00 GB"},
        {1099511627776, "1024.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(human(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tarvex
