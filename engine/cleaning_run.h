#pragma once
// One cleaning run: stop FiveM if it runs, delete the three cache folders,
// add up the space freed, and report every step as a WorkerMessage.

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery.h"
#include "fs_ops.h"
#include "os.h"
#include "messages.h"
#include "run_lock.h"

namespace tarvex {

// The three cache folders under FiveM's data folder, always visited in this order.
inline constexpr std::array<std::string_view, 3> CACHE_FOLDERS = {"cache", "server-cache", "server-cache-priv"};

using Post = std::function<void(WorkerMessage)>;

// What a run asks of the system. The defaults are the real operations;
// tests put stand-ins in their place.
struct RunActions {
    std::function<std::vector<std::string>()> running_processes = running_processes_now;
    std::function<std::vector<std::string>()> kill_processes = kill_processes_now;
    // Of the names still running after the stop, those this program cannot stop.
    std::function<std::vector<std::string>(const std::vector<std::string>&)> out_of_reach = out_of_reach_now;
    // A cache folder, by its name in the data folder held open.
    std::function<std::uint64_t(const OpenFolder&, std::string_view)> measure = measure_now;
    std::function<DeleteResult(const OpenFolder&, std::string_view)> remove = remove_now;
    std::function<void(std::chrono::milliseconds)> pause = pause_now;
    // Held for the whole run; a folder that another run holds is not cleaned.
    std::function<RunLock(const std::filesystem::path&)> lock = lock_now;

    static std::vector<std::string> running_processes_now();
    static std::vector<std::string> kill_processes_now();
    static std::vector<std::string> out_of_reach_now(const std::vector<std::string>& running);
    static std::uint64_t measure_now(const OpenFolder& data, std::string_view name);
    static DeleteResult remove_now(const OpenFolder& data, std::string_view name);
    static void pause_now(std::chrono::milliseconds duration);
    static RunLock lock_now(const std::filesystem::path& data_path);
};

// The data folder as it was found at start-up or chosen by hand. Its path is
// resolved anew whenever it is used, so a run holds it to what it was then.
struct KnownFolder {
    std::filesystem::path path;
    std::optional<FolderId> id;      // its identity then
    std::vector<Level> levels = {};  // what its last levels were, the folder itself first (see DataFolder)

    // The folder at `path` as it is now.
    static KnownFolder now(const std::filesystem::path& path, std::vector<Level> levels = {});
    // Whether `path` still leads to that folder, through no link where there
    // was none, and through the player's own where there was one.
    bool unchanged() const;
};

// Carries out a whole run on the calling thread for the data folder,
// handing each message to `post` in order; the last is always msg::Done,
// posted once the folder's lock is let go. A folder that another run (in
// this or another copy of the program) is cleaning is left alone, and so is
// one that is no longer the folder that was found: the run says so and ends.
// The run holds the data folder open from its first check on, and finds,
// measures and deletes each cache folder by name in it: the folder deleted is
// the folder checked, whatever is renamed or linked above it meanwhile.
// Never throws: an unforeseen failure becomes log lines.
void cleaning_run(const KnownFolder& data, const Post& post, const RunActions& actions = {});
// The same for the folder at `data_path` as it is now.
void cleaning_run(const std::filesystem::path& data_path, const Post& post, const RunActions& actions = {});

// A failure as lines of text: its message, then where it happened.
std::string describe_failure(const std::exception_ptr& failure);

}  // namespace tarvex
