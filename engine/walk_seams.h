#pragma once
// The moments at which a folder can change under a walk or a run, where a
// test stops the work and moves, swaps or mounts something exactly then: no
// test of a safety check (safety_checks.h) hopes to win a race. Every build
// has them; each is one load that finds no hook unless a test has set one.

#include <atomic>
#include <functional>
#include <string_view>

namespace tarvex::seams {

enum class Moment {
    opened,      // a directory was opened, its identity not yet checked; `name` is the entry opened
    climb,       // a walk is about to get back to the folder above `name`, the folder it is leaving
    reopen_top,  // the file-by-file pass is about to open the top again; `name` is the top's
    next_cache,  // a run is about to look at the data folder again before the cache folder `name`
};

// What a test does at a moment. It is called on the thread that reached the
// moment, from any of a walk's threads.
using Hook = std::function<void(Moment, std::string_view name)>;

inline std::atomic<const Hook*> hook{nullptr};

inline void reached(Moment moment, std::string_view name) {
    if (const Hook* set = hook.load(std::memory_order_acquire)) (*set)(moment, name);
}

}  // namespace tarvex::seams
