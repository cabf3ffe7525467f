// Measure and delete on random trees: nested and locked folders, links and
// hard links to a canary folder outside, read-only and immutable files,
// deep chains, odd names and every kind of file. After each run the canary
// is unchanged to the byte and the mode, every entry is gone unless an error
// names it, its folder or an entry below it, and the size measured, before
// and after, is what the tree holds: a link counts nothing, since removing it
// frees nothing.
//
// TARVEX_PROPERTY_SEED=n starts at seed n (to repeat a failure) and
// TARVEX_PROPERTY_RUNS=k tries k seeds (300 by default).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "fs_ops.h"
#include "posix_child.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::TempDir;
using testing::write_file;

struct Entry {
    fs::path path;
    std::uint64_t counted = 0;  // what it adds to the folder's size
};

struct Model {
    std::vector<Entry> entries;  // every entry made in the cache, folders before what they hold
    std::uint64_t size = 0;
    bool unremovable = false;  // holds an immutable file
};

bool present(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Everything about a file that must survive: kind, mode, links, owner, content.
std::string fingerprint(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::ostringstream out;
    out << std::oct << st.st_mode << std::dec << ' ' << st.st_nlink << ' ' << st.st_uid << ' ' << st.st_size;
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        out << ' ' << in.rdbuf();
    }
    return out.str();
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> all{{".", fingerprint(root)}};
    for (const auto& entry : fs::recursive_directory_iterator(root))
        all[entry.path().lexically_relative(root).native()] = fingerprint(entry.path());
    return all;
}

class TreeMaker {
public:
    TreeMaker(std::uint64_t seed, TempDir& dir, const fs::path& canary, bool immutable_allowed, bool as_root)
        : random_(seed), dir_(dir), canary_(canary), immutable_allowed_(immutable_allowed), as_root_(as_root) {}

    Model make(const fs::path& cache) {
        fs::create_directory(cache);
        folder(cache, 0, false);
        for (auto it = locks_.rbegin(); it != locks_.rend(); ++it) ::chmod(it->first.c_str(), it->second);
        return std::move(model_);
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    std::string name() {
        static const char* const odd[] = {"a b",          " lead",  "trail ",     "new\nline",
                                          "\xff\xfe\x80", "tab\tx", "-dash",      "\xc8\x99 \xf0\x9f\x8e\xae",
                                          "*?[",          "...",    "back\\slash"};
        const std::string stem = pick(3) == 0 ? odd[pick(std::size(odd))] : "n";
        return stem + "." + std::to_string(++count_);
    }

    void add(const fs::path& path, std::uint64_t counted, bool hidden) {
        model_.entries.push_back({path, counted});
        // A folder that cannot be listed, as an ordinary user, hides what it holds from the measure.
        if (!hidden) model_.size += counted;
    }

    void file(const fs::path& path, std::size_t size, bool hidden) {
        std::string bytes(size, '\0');
        for (char& c : bytes) c = char(pick(256));
        std::ofstream(path, std::ios::binary) << bytes;
        add(path, size, hidden);
        if (!hidden) files_.push_back(path);
    }

    // A chain of folders, one inside the next, with a file at the bottom.
    void chain(const fs::path& at, bool hidden) {
        fs::create_directory(at);
        add(at, 0, hidden);
        fs::path deep = at;
        const int depth = 100 + pick(900);
        for (int i = 0; i < depth; ++i) {
            deep /= "d";
            fs::create_directory(deep);
            add(deep, 0, hidden);
        }
        file(deep / "bottom", 1 + pick(100), hidden);
    }

    void folder(const fs::path& at, int depth, bool hidden) {
        const int n = depth == 0 ? 8 + pick(8) : pick(7);
        for (int i = 0; i < n; ++i) {
            const fs::path path = at / name();
            switch (pick(16)) {
                case 0:
                case 1:
                case 2:
                    file(path, pick(5000), hidden);
                    if (pick(3) == 0) ::chmod(path.c_str(), 0444);
                    break;
                case 3:
                case 4:
                    if (depth >= 5) break;
                    fs::create_directory(path);
                    add(path, 0, hidden);
                    {
                        // Read-only, locked, and listable but not searchable.
                        const int lock = pick(8);
                        const mode_t mode = lock == 0 ? 0555 : lock == 1 ? 0000 : lock == 2 ? 0444 : 0755;
                        folder(path, depth + 1, hidden || (mode != 0755 && mode != 0555 && !as_root_));
                        if (mode != 0755) locks_.push_back({path, mode});
                    }
                    break;
                case 5:
                    fs::create_directory_symlink(canary_, path);
                    add(path, 0, hidden);
                    break;
                case 6:
                    fs::create_symlink(canary_ / "precious", path);
                    add(path, 0, hidden);
                    break;
                case 7:
                    fs::create_symlink(at / "nowhere", path);
                    add(path, 0, hidden);
                    break;
                case 8: {
                    const fs::path target = canary_ / (pick(2) ? "precious" : "deeper/locked-in");
                    fs::create_hard_link(target, path);
                    add(path, fs::file_size(target), hidden);
                    break;
                }
                case 9:
                    ::mkfifo(path.c_str(), 0644);
                    add(path, 0, hidden);
                    break;
                case 10:
                    ::mknod(path.c_str(), S_IFSOCK | 0644, 0);
                    add(path, 0, hidden);
                    break;
                case 11:
                    // A device node: the null device, which has no size.
                    if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) add(path, 0, hidden);
                    break;
                case 12:
                    if (!immutable_allowed_ || immutables_ >= 3) break;
                    file(path, 1 + pick(100), hidden);
                    if (dir_.make_immutable(path)) {
                        ++immutables_;
                        model_.unremovable = true;
                    }
                    break;
                case 13:
                    if (pick(4) == 0) chain(path, hidden);
                    break;
                case 14:
                    if (files_.empty()) break;
                    fs::create_symlink(files_[pick(int(files_.size()))], path);
                    add(path, 0, hidden);
                    break;
                default: file(path, 0, hidden); break;
            }
        }
    }

    std::mt19937_64 random_;
    TempDir& dir_;
    fs::path canary_;
    bool immutable_allowed_;
    bool as_root_;
    Model model_;
    int count_ = 0;
    int immutables_ = 0;
    std::vector<fs::path> files_;
    std::vector<std::pair<fs::path, mode_t>> locks_;
};

struct Outcome {
    std::uint64_t measured = 0;
    std::uint64_t left = 0;
    DeleteResult result;
};

// Measures and deletes `cache`, as the cleaning run does, measuring what is left.
Outcome clean(const fs::path& cache, unsigned threads) {
    Outcome out;
    out.measured = folder_size(cache, threads);
    out.result = delete_tree(cache, threads);
    out.left = out.result.gone ? 0 : folder_size(cache, threads);
    return out;
}

// Whether a child of this process may become nobody: a root without that
// right (in a user namespace that maps no nobody) cleans as itself.
bool nobody_allowed() {
    static const bool allowed = testing::in_child([] { return testing::become_nobody() ? 0 : 1; }) == 0;
    return allowed;
}

// The same, as nobody in a child process; the outcome comes back through a file.
std::optional<Outcome> clean_as_nobody(const fs::path& cache, unsigned threads, const fs::path& report) {
    const int code = testing::in_child([&] {
        if (!testing::become_nobody()) return testing::CHILD_SKIPPED;
        const Outcome out = clean(cache, threads);
        std::ofstream file(report, std::ios::binary);
        file << out.measured << ' ' << out.left << ' ' << out.result.gone << ' ';
        for (const std::string& error : out.result.errors) file << error << '\0';
        return file ? 0 : 1;
    });
    if (code != 0) return std::nullopt;
    Outcome out;
    std::ifstream file(report, std::ios::binary);
    file >> out.measured >> out.left >> out.result.gone;
    file.get();
    for (std::string error; std::getline(file, error, '\0');) out.result.errors.push_back(error);
    return out;
}

std::uint64_t seed_from_env(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// The path an error text names.
fs::path named(const std::string& error) { return fs::path(error.substr(0, error.rfind(" -> "))); }

bool within(const fs::path& inner, const fs::path& outer) {
    const std::string& a = inner.native();
    const std::string& b = outer.native();
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

void check_seed(std::uint64_t seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (TARVEX_PROPERTY_SEED=" + std::to_string(seed) +
                 " TARVEX_PROPERTY_RUNS=1 repeats it)");
    const unsigned threads = seed % 2 ? 4 : 1;
    // Root passes every folder's mode; nobody and an ordinary user do not.
    const bool root = ::geteuid() == 0;
    const bool as_nobody = root && seed % 4 >= 2 && nobody_allowed();
    TempDir dir = TempDir::in_memory();

    // The canary belongs to whoever runs the delete, as a player's own files do.
    const fs::path canary = dir / "canary";
    write_file(canary / "precious", 1000);
    write_file(canary / "deeper" / "locked-in", 300);
    ::chmod((canary / "precious").c_str(), 0444);
    ::chmod((canary / "deeper" / "locked-in").c_str(), 0600);
    if (as_nobody) testing::give_to_nobody(dir.path());
    const auto before = snapshot(canary);

    const fs::path cache = dir / "cache";
    const Model model = TreeMaker(seed, dir, canary, testing::can_make_immutable(), root && !as_nobody).make(cache);
    if (as_nobody) testing::give_to_nobody(cache);

    std::optional<Outcome> outcome =
        as_nobody ? clean_as_nobody(cache, threads, dir / "report") : clean(cache, threads);
    ASSERT_TRUE(outcome) << "the run as nobody did not finish";
    const DeleteResult& result = outcome->result;

    EXPECT_EQ(snapshot(canary), before) << "the canary changed";
    EXPECT_EQ(outcome->measured, model.size);
    // What is left is measured as it stands: the delete's repair may have
    // opened folders that the first measure could not list, so only where
    // every folder can be read is it exactly the entries still there.
    std::uint64_t kept = 0;
    for (const Entry& entry : model.entries)
        if (present(entry.path)) kept += entry.counted;
    if (root && !as_nobody)
        EXPECT_EQ(outcome->left, kept) << "what is left, measured";
    else
        EXPECT_LE(outcome->left, kept) << "more left than the tree still holds";
    EXPECT_EQ(result.gone, !present(cache));
    EXPECT_LE(result.errors.size(), MAX_DELETE_ERRORS);
    if (!model.unremovable) {
        EXPECT_TRUE(result.gone);
        EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    }
    std::vector<fs::path> names;
    for (const std::string& error : result.errors) {
        names.push_back(named(error));
        EXPECT_TRUE(present(names.back())) << "an error names what is gone: " << error;
    }
    for (const Entry& entry : model.entries) {
        if (!present(entry.path)) continue;
        const bool accounted = std::any_of(names.begin(), names.end(), [&](const fs::path& name) {
            return name == entry.path || within(entry.path, name) || within(name, entry.path);
        });
        EXPECT_TRUE(accounted) << "left without an error: " << entry.path;
    }
}

TEST(FsProperty, RandomTreesLeaveTheCanaryAndNothingUnexplained) {
    const std::uint64_t first = seed_from_env("TARVEX_PROPERTY_SEED", 1);
    const std::uint64_t runs = seed_from_env("TARVEX_PROPERTY_RUNS", 300);
    for (std::uint64_t seed = first; seed < first + runs; ++seed) {
        try {
            check_seed(seed);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "seed " << seed << ": " << e.what();
        }
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "failing seed: %llu\n", static_cast<unsigned long long>(seed));
            break;
        }
    }
}

}  // namespace
}  // namespace tarvex
