// Measure and delete on random trees (fs_property_tree.h says what they hold
// and what each run must leave), as the player who owns them and, where the
// tests run as root, as nobody too.
//
// TARVEX_PROPERTY_SEED=n starts at seed n (to repeat a failure) and
// TARVEX_PROPERTY_RUNS=k tries k seeds (300 by default).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "fs_property_run.h"
#include "fs_property_tree.h"
#include "posix_child.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using namespace testing;

// Whether a child of this process may become nobody: a root without that
// right (in a user namespace that maps no nobody) cleans as itself.
bool nobody_allowed() {
    static const bool allowed = in_child([] { return become_nobody() ? 0 : 1; }) == 0;
    return allowed;
}

// The same, as nobody in a child process; the outcome comes back through a file.
std::optional<Outcome> clean_as_nobody(const fs::path& cache, unsigned threads, const fs::path& report) {
    const int code = in_child([&] {
        if (!become_nobody()) return CHILD_SKIPPED;
        return write_outcome(report, clean(cache, threads)) ? 0 : 1;
    });
    if (code != 0) return std::nullopt;
    return read_outcome(report);
}

void check_seed(std::uint64_t seed) {
    const unsigned threads = property_threads(seed);
    // Root passes every folder's mode; nobody and an ordinary user do not.
    const bool root = ::geteuid() == 0;
    const bool as_nobody = root && seed % 4 >= 2 && nobody_allowed();
    TempDir dir = TempDir::in_memory();
    const SeedTree tree = plant(seed, dir.path(), as_nobody, [&](const fs::path& p) { return dir.make_immutable(p); });

    std::optional<Outcome> outcome =
        as_nobody ? clean_as_nobody(tree.cache, threads, dir / "report") : clean(tree.cache, threads);
    ASSERT_TRUE(outcome) << "the run as nobody did not finish";
    for (const std::string& fault : faults(tree, *outcome, root && !as_nobody)) ADD_FAILURE() << fault;
}

TEST(FsProperty, RandomTreesLeaveTheCanaryAndNothingUnexplained) { check_seeds(300, check_seed); }

}  // namespace
}  // namespace tarvex
