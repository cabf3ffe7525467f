// The property test (tests/fs_property_tree.h) for the executable's Linux
// engine under Wine. The Linux side, tests/property_tree.cpp, plants each
// seed's tree and later checks what is left of it; between the two this
// program measures and deletes the tree by its Windows path, as the
// executable does, and its errors name entries in the Windows form the
// player sees. TARVEX_LINUX_PROPERTY_TREE names that program's Unix path
// (scripts/wine-tests.sh builds it); without it, or outside Wine, the test is
// skipped. The Windows engine, which leaves Unix links where they are by
// design, has its own tests of them.
//
// TARVEX_PROPERTY_SEED=n starts at seed n (to repeat a failure) and
// TARVEX_PROPERTY_RUNS=k tries k seeds (40 by default).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "fs_property_run.h"
#include "temp_dir.h"
#include "unix_run.h"
#include "windows_test_support.h"
#include "wine.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using namespace testing;

TEST(FsPropertyWine, RandomTreesLeaveTheCanaryAndNothingUnexplained) {
    if (!uses_linux_engine()) GTEST_SKIP() << "the Windows engine serves this Wine";
    const char* linux_side = std::getenv("TARVEX_LINUX_PROPERTY_TREE");
    if (!linux_side || !*linux_side) GTEST_SKIP() << "needs TARVEX_LINUX_PROPERTY_TREE (scripts/wine-tests.sh)";
    // In memory, as the Linux build's test keeps its trees.
    const fs::path memory = wine_dos_path("/dev/shm").value_or(fs::path());

    check_seeds(40, [&](std::uint64_t seed) {
        TempDir dir(memory);
        const std::string unix_dir = wine_unix_path(dir.path()).value_or("");
        ASSERT_FALSE(unix_dir.empty());
        // What only the Linux side can undo (immutable files, locked folders) goes before the folder does.
        struct Clean {
            std::string program, dir;
            ~Clean() { unix_run({program, "clean", dir}); }
        } clean_after{linux_side, unix_dir};

        ASSERT_TRUE(unix_run({linux_side, "make", std::to_string(seed), unix_dir})) << "the tree was not planted";
        ASSERT_TRUE(write_outcome(dir / "outcome", clean(dir / "cache", property_threads(seed))));
        const bool kept = unix_run({linux_side, "check", unix_dir});
        std::istringstream faults(read_all(dir / "faults"));
        int found = 0;
        for (std::string fault; std::getline(faults, fault, '\0'); ++found) ADD_FAILURE() << fault;
        if (!kept && found == 0) ADD_FAILURE() << "the Linux side could not check the run";
    });
}

}  // namespace
}  // namespace tarvex
