#pragma once
// One cleaning run per data folder at a time, across every copy of the
// program: a run holds a lock, named after the folder's identity on disk,
// in the setting file's folder.
//
// The lock is the system's own (flock on POSIX, a file opened without
// sharing on Windows), so it goes with the process that holds it: a copy
// that crashes or is killed never leaves a lock behind.

#include <filesystem>
#include <memory>

namespace tarvex {

class RunLock {
public:
    enum class State {
        held,         // this run holds the folder
        busy,         // another run holds it
        unavailable,  // no lock could be made (no setting folder, folder unreadable): the run goes ahead
    };

    // Takes the lock for `data_folder` (a link or another spelling of the same
    // folder gives the same lock), without waiting. `lock_folder` is where the
    // lock file lives; by default the setting file's folder.
    static RunLock acquire(const std::filesystem::path& data_folder);
    static RunLock acquire(const std::filesystem::path& data_folder, const std::filesystem::path& lock_folder);

    // A lock in the given state that holds nothing (for stand-ins in tests).
    explicit RunLock(State state = State::unavailable);
    RunLock(RunLock&&) noexcept;
    RunLock& operator=(RunLock&&) noexcept;
    ~RunLock();

    State state() const { return state_; }

private:
    struct Held;
    State state_;
    std::unique_ptr<Held> held_;
};

}  // namespace tarvex
