#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::testing {

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvex-test-XXXXXX";
        path_ = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    ~TempDir() {
        for (const auto& p : immutable_) std::system(("chattr -i '" + p.string() + "' 2>/dev/null").c_str());
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

    // Makes an entry that not even root can remove (ext4/tmpfs, as root); undone on cleanup.
    bool make_immutable(const std::filesystem::path& p) {
        immutable_.push_back(p);
        return std::system(("chattr +i '" + p.string() + "' 2>/dev/null").c_str()) == 0;
    }

private:
    std::filesystem::path path_;
    std::vector<std::filesystem::path> immutable_;
};

// Writes `size` bytes to `path`, creating the folders above it.
inline void write_file(const std::filesystem::path& path, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Whether this machine lets the tests make unremovable files.
inline bool can_make_immutable() {
    static const bool able = [] {
        TempDir dir;
        write_file(dir / "probe", 1);
        return dir.make_immutable(dir / "probe");
    }();
    return able;
}

}  // namespace tarvex::testing

namespace tarvex::testing {

// Sets (or, with nullptr, unsets) an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace tarvex::testing
