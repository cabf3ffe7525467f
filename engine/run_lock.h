#pragma once
// One cleaning run per data folder at a time, across every copy of the
// program: a run holds a lock, named after the folder's identity on disk,
// in the setting file's folder.
//
// A Linux player may run the Linux build and the Windows executable under
// Wine on one data folder. Their settings lie apart (the Windows executable
// keeps its own in the Wine prefix), so a run also holds a second lock,
// which both builds find in one place: in the player's Unix home,
// ".cache/TarvexRPG/run-ino-<inode>.lock", locked on its first byte. It is
// named after the folder's inode alone, the one part of its identity that
// the Windows executable can read under Wine. Two folders on different file
// systems may share an inode number: their runs then wait for each other, a
// needless refusal, never a second cleaning of one folder.
//
// How the two builds see each other's lock: the Linux build takes an open
// file description lock (fcntl F_OFD_SETLK), and so does the Windows
// executable under Wine where it uses the Linux engine (uses_linux_engine,
// wine.h). Otherwise it takes a byte-range lock (LockFileEx), which Wine's
// server holds as a POSIX record lock (fcntl F_SETLK) on the same file. Linux
// makes each two of them conflict. On Windows itself there is no Unix home,
// and no second lock.
//
// Where that second lock cannot be had (its folder cannot be made or is no
// folder, a level of it or the file's name is a link, the file cannot be
// opened or locked), each build would go ahead alone, and both could clean one
// folder at once: so the run does not go ahead, and says why. Its folders are
// made level by level from the home, each opened as itself, and the file is
// made in the last one as itself: nothing is made or opened through a link,
// and nothing outside ".cache/TarvexRPG" is made. This build's own lock is
// not needed beside it: the shared one keeps out every copy of either build
// that finds the same home.
//
// The locks are the system's own (on POSIX flock for the first, on Windows a
// file opened without sharing), so they go with the process that holds them:
// a copy that crashes or is killed never leaves a lock behind.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace tarvex {

struct FolderId;

class RunLock {
public:
    enum class State {
        held,         // this run holds the folder
        busy,         // another run holds it
        unavailable,  // no lock could be made (no place for it, folder unreadable), none is shared: the run goes ahead
        shared_unavailable,  // the lock both builds share cannot be had (problem() says why): the run does not go ahead
    };

    // Takes the locks for `data_folder` (a link or another spelling of the
    // same folder gives the same locks), without waiting: in the setting
    // file's folder, and on Linux and under Wine the shared one in
    // shared_lock_home().
    static RunLock acquire(const std::filesystem::path& data_folder);
    // The same with the places given: `lock_folder` for this build's own
    // lock, `shared_home` for the home in which both builds share one (none:
    // no shared lock).
    static RunLock acquire(const std::filesystem::path& data_folder,
                           const std::optional<std::filesystem::path>& lock_folder,
                           const std::optional<std::filesystem::path>& shared_home = std::nullopt);

    // A lock in the given state that holds nothing (for stand-ins in tests).
    explicit RunLock(State state = State::unavailable, std::string problem = {});
    RunLock(RunLock&&) noexcept;
    RunLock& operator=(RunLock&&) noexcept;
    ~RunLock();

    State state() const { return state_; }
    // Why the shared lock could not be had, in the log's words
    // ("~/.cache nu este un folder"); empty in any other state.
    const std::string& problem() const { return problem_; }

private:
    // What a held lock keeps open: each system's own file, locked
    // (run_lock_posix.cpp, run_lock_win.cpp).
    struct Held {
        virtual ~Held() = default;
    };
    struct HeldFile;
    struct HeldLinuxFile;
    // One of the two locks, as the system's file takes it; for the shared
    // one, why it could not be had.
    struct Taken {
        State state = State::unavailable;
        std::unique_ptr<Held> held;
        std::string problem;
    };
    static Taken take_own(const std::filesystem::path& lock_folder, const FolderId& id);
    static Taken take_shared(const std::filesystem::path& home, std::uint64_t inode);
    // The Linux engine's locks (run_lock.cpp), each removed while still
    // locked as it is let go: the Linux build's two, and the executable's
    // shared one under Wine where it uses the Linux engine. This build's own:
    // the file `name` in the folder at the Unix path `folder`, made where
    // missing, locked with flock.
    static Taken take_linux(const std::string& folder, const std::string& name);
    // The shared one: the file `name` in the Unix home `home`'s
    // SHARED_LOCK_LEVELS, made where missing, never through a link, locked
    // with an open file description lock.
    static Taken take_linux_shared(const std::string& home, const std::string& name);

    // What stopped the shared lock at `where` ("~/.cache", "fisierul ..."),
    // with the system's reason when there is one.
    enum class Fault { not_made, not_folder, link, not_file, not_locked };
    static Taken refused(const std::string& where, Fault fault, std::error_code error = {});

    State state_;
    std::string problem_;
    std::unique_ptr<Held> own_, shared_;
};

// The levels below the home in which both builds keep the lock they share.
inline constexpr std::array<const char*, 2> SHARED_LOCK_LEVELS = {".cache", "TarvexRPG"};

// The player's Unix home, as this build opens it, where both builds keep the
// lock they share: on Linux the home folder (home_directory); under Wine the
// home that Wine gives (wine_unix_home), reached through Wine's path for it.
// Nothing on Windows itself, or without a home.
std::optional<std::filesystem::path> shared_lock_home();
// The folder of that lock: "<Unix home>/.cache/TarvexRPG".
std::optional<std::filesystem::path> shared_lock_folder();

// The shared lock's file name for a folder of that inode: "run-ino-<hex>.lock".
std::string shared_lock_name(std::uint64_t inode);

}  // namespace tarvex
