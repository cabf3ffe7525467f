#include "run_lock.h"

#include <cstdio>
#include <string>

#include "branding.h"
#include "os.h"
#include "paths.h"
#include "settings.h"
#include "text.h"
#include "wine.h"

namespace tarvex {

RunLock RunLock::acquire(const std::filesystem::path& data_folder) {
    std::optional<std::filesystem::path> own;
    if (const auto setting = _config_path()) own = path_from_text(*setting).parent_path();
    return acquire(data_folder, own, shared_lock_folder());
}

RunLock RunLock::acquire(const std::filesystem::path& data_folder,
                         const std::optional<std::filesystem::path>& lock_folder,
                         const std::optional<std::filesystem::path>& shared_folder) {
    const auto id = folder_id(data_folder);
    if (!id) return RunLock(State::unavailable);
    Taken own, shared;
    if (lock_folder) {
        own = take_own(*lock_folder, *id);
        if (own.state == State::busy) return RunLock(State::busy);
    }
    // Taken second: a copy of this build that holds the first never reaches it.
    if (shared_folder) {
        shared = take_shared(*shared_folder, id->index);
        if (shared.state == State::busy) return RunLock(State::busy);
    }
    if (!own.held && !shared.held) return RunLock(State::unavailable);
    RunLock lock(State::held);
    lock.own_ = std::move(own.held);
    lock.shared_ = std::move(shared.held);
    return lock;
}

RunLock::RunLock(State state) : state_(state) {}
RunLock::RunLock(RunLock&&) noexcept = default;
RunLock& RunLock::operator=(RunLock&&) noexcept = default;
RunLock::~RunLock() = default;

std::optional<std::filesystem::path> shared_lock_folder() {
    const auto home = IS_WINDOWS ? wine_unix_home() : home_directory();
    if (!home || !is_absolute_path(*home, PathStyle::posix)) return std::nullopt;
    const std::string folder = join_path(*home, {".cache", "TarvexRPG"}, PathStyle::posix);
    if constexpr (IS_WINDOWS)
        return wine_dos_path(folder);
    else
        return path_from_text(folder);
}

std::string shared_lock_name(std::uint64_t inode) {
    char name[40];
    std::snprintf(name, sizeof name, "run-ino-%llx.lock", static_cast<unsigned long long>(inode));
    return name;
}

}  // namespace tarvex
