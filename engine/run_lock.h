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
// The locks are the system's own (on POSIX flock for the first, on Windows a
// file opened without sharing), so they go with the process that holds them:
// a copy that crashes or is killed never leaves a lock behind.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarvex {

struct FolderId;

class RunLock {
public:
    enum class State {
        held,         // this run holds the folder
        busy,         // another run holds it
        unavailable,  // no lock could be made (no place for it, folder unreadable): the run goes ahead
    };

    // Takes the locks for `data_folder` (a link or another spelling of the
    // same folder gives the same locks), without waiting: in the setting
    // file's folder, and in shared_lock_folder().
    static RunLock acquire(const std::filesystem::path& data_folder);
    // The same with the folders given: `lock_folder` for this build's own
    // lock, `shared_folder` for the lock both builds share (none when absent).
    static RunLock acquire(const std::filesystem::path& data_folder,
                           const std::optional<std::filesystem::path>& lock_folder,
                           const std::optional<std::filesystem::path>& shared_folder = std::nullopt);

    // A lock in the given state that holds nothing (for stand-ins in tests).
    explicit RunLock(State state = State::unavailable);
    RunLock(RunLock&&) noexcept;
    RunLock& operator=(RunLock&&) noexcept;
    ~RunLock();

    State state() const { return state_; }

private:
    // What a held lock keeps open: each system's own file, locked
    // (run_lock_posix.cpp, run_lock_win.cpp).
    struct Held {
        virtual ~Held() = default;
    };
    struct HeldFile;
    // One of the two locks, as the system's file takes it.
    struct Taken {
        State state = State::unavailable;
        std::unique_ptr<Held> held;
    };
    static Taken take_own(const std::filesystem::path& lock_folder, const FolderId& id);
    static Taken take_shared(const std::filesystem::path& shared_folder, std::uint64_t inode);
    // The Linux engine's lock (run_lock.cpp): the file `name` in the folder
    // at the Unix path `folder`, made where missing, locked with flock or,
    // `shared`, an open file description lock; removed while still locked as
    // it is let go. The Linux build's two locks, and the executable's shared
    // one under Wine where it uses the Linux engine.
    static Taken take_linux(const std::string& folder, const std::string& name, bool shared);

    State state_;
    std::unique_ptr<Held> own_, shared_;
};

// Where both builds keep the lock they share: "<Unix home>/.cache/TarvexRPG",
// as this build opens it. On Linux the home folder (home_directory); under
// Wine the home that Wine gives (wine_unix_home), reached through Wine's
// path for it. Nothing on Windows itself, or without a home.
std::optional<std::filesystem::path> shared_lock_folder();

// The shared lock's file name for a folder of that inode: "run-ino-<hex>.lock".
std::string shared_lock_name(std::uint64_t inode);

}  // namespace tarvex
