#pragma once
// A fresh folder for one test, removed with everything in it afterwards,
// environment variables set for one test, and a folder name that is not text.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace tarvex::testing {

class TempDir {
public:
    TempDir() : TempDir(std::filesystem::path()) {}
    // A fresh folder in `base` when that is a folder, else in the usual temp folder.
    explicit TempDir(const std::filesystem::path& base) {
        std::error_code ec;
        const std::filesystem::path in =
            !base.empty() && std::filesystem::is_directory(base, ec) ? base : std::filesystem::temp_directory_path(ec);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            auto candidate = in / ("tarvex-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
        }
    }
    // In memory where the system keeps a tmpfs at /dev/shm, else in the usual temp folder.
    static TempDir in_memory() { return TempDir("/dev/shm"); }
    ~TempDir() {
        for (const auto& p : immutable_) set_immutable(p, false);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

    // Makes an entry that not even root can remove (ext4/tmpfs, as root); undone on cleanup.
    bool make_immutable(const std::filesystem::path& p) {
#ifdef _WIN32
        (void)p;
        return false;
#else
        immutable_.push_back(p);
        return set_immutable(p, true);
#endif
    }

private:
    // chattr +i or -i, without starting a process for it.
    static bool set_immutable(const std::filesystem::path& p, bool on) {
#ifdef _WIN32
        (void)p;
        (void)on;
        return false;
#else
        const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
#endif
    }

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

// A name that is no valid text: bytes that are not UTF-8 on POSIX, an
// unpaired surrogate on Windows.
inline std::filesystem::path not_text_name() {
#ifdef _WIN32
    return std::wstring(L"FiveM\xD800");
#else
    return "FiveM\xff";
#endif
}

// The name not_text_name() turns into as text, U+FFFD in place of what is not
// text: a neighbour the program must never take for it.
inline std::filesystem::path look_alike_name() {
#ifdef _WIN32
    return std::wstring(L"FiveM\xFFFD");
#else
    return "FiveM\xEF\xBF\xBD";
#endif
}

// Sets (or, with nullptr, unsets) an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) {
#ifdef _WIN32
        // UTF-8 text to the wide environment the program reads.
        const auto wide = [](const char* text) {
            std::wstring out(std::size_t(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0)), L'\0');
            MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), int(out.size()));
            out.pop_back();
            return out;
        };
        _wputenv_s(wide(name_).c_str(), value ? wide(value).c_str() : L"");
        _putenv_s(name_, value ? value : "");
#else
        value ? ::setenv(name_, value, 1) : ::unsetenv(name_);
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace tarvex::testing
