// The work pool's lock on Windows: the system's slim lock and condition
// variable, which never leave the process under Wine either (work_pool.h).

#include <windows.h>

#include "work_pool.h"

namespace tarvex {

struct PoolLock::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE ready = CONDITION_VARIABLE_INIT;
};

PoolLock::PoolLock() : state_(std::make_unique<State>()) {}
PoolLock::~PoolLock() = default;

void PoolLock::lock() { AcquireSRWLockExclusive(&state_->lock); }
void PoolLock::unlock() { ReleaseSRWLockExclusive(&state_->lock); }
void PoolLock::wait() { SleepConditionVariableSRW(&state_->ready, &state_->lock, INFINITE, 0); }
void PoolLock::wake_one() { WakeConditionVariable(&state_->ready); }
void PoolLock::wake_all() { WakeAllConditionVariable(&state_->ready); }

}  // namespace tarvex
