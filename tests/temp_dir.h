#pragma once
// A fresh folder for one test, removed with everything in it afterwards,
// environment variables set for one test, and a folder name that is not text.
// What differs by system is in temp_dir_posix.cpp and temp_dir_win.cpp.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::testing {

class TempDir {
public:
    TempDir() : TempDir(std::filesystem::path()) {}
    // A fresh folder in `base` when that is a folder, else in the usual temp folder.
    explicit TempDir(const std::filesystem::path& base);
    // In memory where the system keeps a tmpfs at /dev/shm, else in the usual temp folder.
    static TempDir in_memory() { return TempDir("/dev/shm"); }
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

    // Makes an entry that not even root can remove (ext4/tmpfs, as root); undone on cleanup.
    bool make_immutable(const std::filesystem::path& p);
    // chattr +i or -i, without starting a process for it; never on Windows. Not undone on cleanup.
    static bool set_immutable(const std::filesystem::path& p, bool on);

private:
    std::filesystem::path path_;
    std::vector<std::filesystem::path> immutable_;
};

// Writes `size` bytes to `path`, creating the folders above it.
void write_file(const std::filesystem::path& path, std::size_t size);

// Whether this machine lets the tests make unremovable files.
bool can_make_immutable();

// Renames `from` to `to` as another program of the player's would, while the
// program holds folders open (on Windows, which refuses that, only under
// Wine, from the Linux side). False when it cannot.
bool rename_from_outside(const std::filesystem::path& from, const std::filesystem::path& to);

// A name that is no valid text: bytes that are not UTF-8 on POSIX, an
// unpaired surrogate on Windows.
std::filesystem::path not_text_name();

// The name not_text_name() turns into as text, U+FFFD in place of what is not
// text: a neighbour the program must never take for it.
std::filesystem::path look_alike_name();

// Sets (or, with nullptr, unsets) an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value);
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace tarvex::testing
