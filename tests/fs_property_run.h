#pragma once
// The property test's runs of the walks on a seed's tree, on either system:
// measured, deleted and measured again as the cleaning run does, and the
// outcome in a file, for a run made in another process (as nobody, or by the
// executable under Wine) to be checked where the tree was made
// (fs_property_tree.h, Linux only).
//
// TARVEX_PROPERTY_SEED=n starts at seed n (to repeat a failure) and
// TARVEX_PROPERTY_RUNS=k tries k seeds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fs_ops.h"
#include "text.h"

namespace tarvex::testing {

struct Outcome {
    std::uint64_t measured = 0;
    std::uint64_t left = 0;
    DeleteResult result;
    // The cache's path as the errors show it: under Wine its Windows form.
    std::string shown_cache;
};

// Half the seeds clean on 4 threads, half on one.
inline unsigned property_threads(std::uint64_t seed) { return seed % 2 ? 4 : 1; }

// Measures and deletes `cache`, as the cleaning run does, measuring what is left.
inline Outcome clean(const std::filesystem::path& cache, unsigned threads) {
    Outcome out;
    out.shown_cache = path_text(cache);
    out.measured = folder_size(cache, threads);
    out.result = delete_tree(cache, threads);
    out.left = out.result.gone ? 0 : folder_size(cache, threads);
    return out;
}

// The numbers, then the cache's shown path and each error, each ended by a
// NUL: a name may hold any other byte.
inline bool write_outcome(const std::filesystem::path& report, const Outcome& out) {
    std::ofstream file(report, std::ios::binary);
    file << out.measured << ' ' << out.left << ' ' << out.result.gone << ' ' << out.shown_cache << '\0';
    for (const std::string& error : out.result.errors) file << error << '\0';
    return bool(file);
}

inline std::optional<Outcome> read_outcome(const std::filesystem::path& report) {
    Outcome out;
    std::ifstream file(report, std::ios::binary);
    if (!(file >> out.measured >> out.left >> out.result.gone) || file.get() != ' ') return std::nullopt;
    if (!std::getline(file, out.shown_cache, '\0')) return std::nullopt;
    for (std::string error; std::getline(file, error, '\0');) out.result.errors.push_back(error);
    return out;
}

inline std::uint64_t seed_from_env(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Checks the seeds TARVEX_PROPERTY_SEED and TARVEX_PROPERTY_RUNS ask for
// (from 1, `runs` of them by default), up to the first that fails.
template <class Check>
void check_seeds(std::uint64_t runs, Check check) {
    const std::uint64_t first = seed_from_env("TARVEX_PROPERTY_SEED", 1);
    runs = seed_from_env("TARVEX_PROPERTY_RUNS", runs);
    for (std::uint64_t seed = first; seed < first + runs; ++seed) {
        try {
            SCOPED_TRACE("seed " + std::to_string(seed) + " (TARVEX_PROPERTY_SEED=" + std::to_string(seed) +
                         " TARVEX_PROPERTY_RUNS=1 repeats it)");
            check(seed);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "seed " << seed << ": " << e.what();
        }
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "failing seed: %llu\n", static_cast<unsigned long long>(seed));
            break;
        }
    }
}

}  // namespace tarvex::testing
