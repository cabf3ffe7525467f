#pragma once
// What the POSIX and the Windows walks share besides their pool of threads.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "fs_ops.h"
#include "work_pool.h"

namespace tarvex {

// Directories waiting in the shared stack for a free thread; more are walked
// by the thread that found them.
inline constexpr std::size_t POOL_LIMIT = 32;

// A directory is read this much at a time.
inline constexpr std::size_t BATCH_BYTES = 64 * 1024;

// The count behind walk_activity() (fs_ops.h), which every walk raises as it
// works: once for each entry it lists, and for each it removes. Relaxed: it
// orders nothing, and its readers look only for a change.
inline std::atomic<std::uint64_t> walk_activity_count{0};
inline void walk_worked() { walk_activity_count.fetch_add(1, std::memory_order_relaxed); }

// One read buffer per thread, reused for every directory it reads. Plain
// storage with no destructor: MinGW's emulated thread-locals free a thread's
// storage before its thread_local destructors run, so an owning pointer here
// would be read from freed memory and freed again when a walk's thread ends,
// corrupting the heap of the Windows program.
inline char* thread_batch() {
    alignas(std::max_align_t) thread_local char batch[BATCH_BYTES];
    return batch;
}

// The bytes a measuring walk has counted so far, added to by all its threads;
// the largest count when the sum does not fit (see add_sizes).
class SizeTotal {
public:
    void add(std::uint64_t bytes) {
        std::uint64_t seen = total_.load(std::memory_order_relaxed);
        while (!total_.compare_exchange_weak(seen, add_sizes(seen, bytes), std::memory_order_relaxed)) {
        }
    }
    std::uint64_t get() const { return total_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> total_{0};
};

}  // namespace tarvex
