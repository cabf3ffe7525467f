#pragma once
// A small pool of threads working a shared stack of items, where working an
// item may offer new items. Offers are refused once the stack holds `limit`
// items, so the caller works those itself, depth first: the memory held stays
// proportional to the pool's width, not to the size of the tree being walked.

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "os.h"

namespace tarvex {

template <class Item>
class WorkPool {
public:
    explicit WorkPool(std::size_t limit) : limit_(limit) {}

    // Offers an item to the other threads; false when the caller should work it itself.
    bool offer(Item& item) {
        std::lock_guard lock(mutex_);
        if (stopped_ || stack_.size() >= limit_ || idle_ == 0) return false;
        stack_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }

    // Tells every thread to finish as soon as it can; items not yet taken are dropped.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        stack_.clear();
        ready_.notify_all();
    }

    // Works `first` and everything offered meanwhile on `threads` threads
    // (the calling one included) and returns when all is done. A thread that
    // the system refuses to start is done without: the work goes on with the
    // threads there are, at least the calling one.
    template <class Work>
    void run(Item first, unsigned threads, Work work) {
        stack_.push_back(std::move(first));
        std::vector<std::jthread> helpers;
        helpers.reserve(threads);
        for (unsigned i = 1; i < threads; ++i) {
            try {
                helpers.emplace_back([&] { loop(work); });
            } catch (const std::system_error&) {
                break;
            }
        }
        loop(work);
    }

private:
    template <class Work>
    void loop(Work& work) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return stopped_ || !stack_.empty() || busy_ == 0; });
            --idle_;
            if (stopped_ || stack_.empty()) {
                ready_.notify_all();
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

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Item> stack_;
    std::size_t limit_;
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
