/*
 * Gives a test its own folder and environment changes, each put back when its object goes out of
 * scope. Constructors and make_immutable() record what must be undone, and the destructors undo
 * it.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>

namespace tarvex::testing {

TempDir::TempDir(const std::filesystem::path& base) {
    std::error_code ec;
    const std::filesystem::path in =
        !base.empty() && std::filesystem::is_directory(base, ec) ? base : std::filesystem::temp_directory_path(ec);
    std::random_device random;
    // create_directory() returns false for a name already taken, so a folder that exists is never
    // adopted; another random number is tried instead.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        auto candidate = in / ("tarvex-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
}

TempDir::~TempDir() {
    // Flags come off first, since remove_all() cannot delete an entry that is still immutable.
    for (const auto& p : immutable_) set_immutable(p, false);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool TempDir::make_immutable(const std::filesystem::path& p) {
    // Recorded before the attempt, so cleanup covers the entry whatever set_immutable() reports.
    immutable_.push_back(p);
    return set_immutable(p, true);
}

void write_file(const std::filesystem::path& path, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

bool can_make_immutable() {
    // Probed once per process, on the first call; later calls reuse the answer.
    static const bool able = [] {
        TempDir dir;
        write_file(dir / "probe", 1);
        return dir.make_immutable(dir / "probe");
    }();
    return able;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before set() changes the variable; old_ stays empty if it was unset, so the
    // destructor unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
}

ScopedEnv::~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

}  // namespace tarvex::testing
