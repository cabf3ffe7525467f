// The work pool's lock on POSIX systems: the C++ library's own.

#include <condition_variable>

#include "work_pool.h"

namespace tarvex {

struct PoolLock::State {
    std::mutex mutex;
    std::condition_variable ready;
};

PoolLock::PoolLock() : state_(std::make_unique<State>()) {}
PoolLock::~PoolLock() = default;

void PoolLock::lock() { state_->mutex.lock(); }
void PoolLock::unlock() { state_->mutex.unlock(); }

void PoolLock::wait() {
    std::unique_lock held(state_->mutex, std::adopt_lock);
    state_->ready.wait(held);
    held.release();
}

void PoolLock::wake_one() { state_->ready.notify_one(); }
void PoolLock::wake_all() { state_->ready.notify_all(); }

}  // namespace tarvex
