#pragma once
// A small pool of threads working a shared stack of items, where working an
// item may offer new items. Offers are refused once the stack holds `limit`
// items, so the caller works those itself, depth first: the memory held stays
// proportional to the pool's width, not to the size of the tree being walked.
// Threads start only as work is offered and no thread is free to take it, so
// a small tree costs no more threads than it can use: under Wine each start
// is several trips to the prefix's wine server.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "os.h"

namespace tarvex {

// The pool's lock and the one condition its threads wait on, each system's
// own (work_pool_posix.cpp, work_pool_win.cpp). On Windows they are the
// system's slim lock and condition variable, which Wine keeps in the process
// (futexes on Linux); the C++ library's there go through Windows events,
// each wait and wake a trip to the wine server.
class PoolLock {
public:
    PoolLock();
    ~PoolLock();
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

    void lock();
    void unlock();
    // Lets go of the lock, which the caller holds, until woken (or for no
    // reason: the caller looks again), and takes it back.
    void wait();
    void wake_one();
    void wake_all();

private:
    struct State;
    std::unique_ptr<State> state_;
};

template <class Item>
class WorkPool {
public:
    explicit WorkPool(std::size_t limit) : limit_(limit) {}

    // Offers an item to the other threads; false when the caller should work
    // it itself. Called only from inside the work that run() does.
    bool offer(Item& item) {
        std::unique_lock lock(lock_);
        if (stopped_ || stack_.size() >= limit_) return false;
        if (idle_ == 0) {
            if (started_ == helpers_.size()) return false;
            // No thread is free: one more is started for it, outside the lock.
            const std::size_t slot = started_++;
            stack_.push_back(std::move(item));
            lock.unlock();
            start(slot);
            return true;
        }
        stack_.push_back(std::move(item));
        lock_.wake_one();
        return true;
    }

    // Tells every thread to finish as soon as it can; items not yet taken are dropped.
    void stop() {
        std::lock_guard lock(lock_);
        stopped_ = true;
        stack_.clear();
        lock_.wake_all();
    }

    // Works `first` and everything offered meanwhile on up to `threads`
    // threads (the calling one included) and returns when all is done. A
    // thread that the system refuses to start is done without: the work goes
    // on with the threads there are, at least the calling one.
    template <class Work>
    void run(Item first, unsigned threads, Work work) {
        stack_.push_back(std::move(first));
        // Each helper has its slot from the start, filled by the offer that
        // starts it, inside the work: the slots are joined once no work runs
        // (after a stop, other threads' work may still be offering).
        helpers_.resize(threads > 1 ? threads - 1 : 0);
        helper_ = [&] { loop(work); };
        loop(work);
        {
            std::unique_lock lock(lock_);
            while (busy_ != 0) lock_.wait();
        }
        helpers_.clear();
    }

private:
    void start(std::size_t slot) {
        try {
            helpers_[slot] = std::jthread(helper_);
        } catch (const std::system_error&) {
            // The item waits on the stack for a thread that runs already, and
            // no other start is tried: the system has refused one.
            std::lock_guard lock(lock_);
            started_ = helpers_.size();
        }
    }

    template <class Work>
    void loop(Work& work) {
        std::unique_lock lock(lock_);
        for (;;) {
            ++idle_;
            while (!stopped_ && stack_.empty() && busy_ != 0) lock_.wait();
            --idle_;
            if (stopped_ || stack_.empty()) {
                lock_.wake_all();
                return;
            }
            Item item = std::move(stack_.back());
            stack_.pop_back();
            ++busy_;
            lock.unlock();
            work(item);
            lock.lock();
            --busy_;
        }
    }

    PoolLock lock_;
    std::vector<Item> stack_;
    std::size_t limit_;
    std::vector<std::jthread> helpers_;
    std::function<void()> helper_;
    std::size_t started_ = 0;
    unsigned busy_ = 0;
    unsigned idle_ = 0;
    bool stopped_ = false;
};

// Threads to use when the caller leaves it to us: two per CPU the process
// may use (not per CPU of the machine: under taskset or in a container's
// cpuset more would only queue). Walking and deleting wait in the kernel (on
// a directory's lock, on freeing a large file's pages) often enough that a
// second thread per CPU keeps it busy; measured on a 2-core machine, 4
// threads beat 2 by 10-15 %.
inline unsigned default_threads(unsigned requested) {
    if (requested != 0) return requested;
    return 2 * usable_cpus();
}

}  // namespace tarvex
