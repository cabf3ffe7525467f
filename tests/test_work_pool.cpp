// The pool of threads the walks share: every item offered is worked once,
// threads are started for offers no free thread takes, and a stop ends the
// run while other threads are still offering.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "work_pool.h"

namespace tarvex {
namespace {

// A tree of items as the walks make one: item i offers 2i+1 and 2i+2 below `count`.
struct Tree {
    explicit Tree(int count_) : count(count_), worked(std::size_t(count_)) {}
    int count;
    std::vector<std::atomic<int>> worked;

    void run(unsigned threads, std::size_t limit) {
        WorkPool<int> pool(limit);
        pool.run(0, threads, [&](int& item) {
            // Depth first, as the walks go: what no thread takes is worked here.
            std::vector<int> mine{item};
            while (!mine.empty()) {
                const int at = mine.back();
                mine.pop_back();
                ++worked[std::size_t(at)];
                for (int child : {2 * at + 1, 2 * at + 2})
                    if (child < count && !pool.offer(child)) mine.push_back(child);
            }
        });
    }
};

TEST(WorkPool, WorksEveryItemOnceWhateverTheThreadsAndTheStack) {
    const struct {
        unsigned threads;
        std::size_t limit;
    } cases[] = {{1, 32}, {2, 1}, {4, 32}, {16, 2}, {64, 32}};
    for (const auto& c : cases) {
        Tree tree(20000);
        tree.run(c.threads, c.limit);
        int wrong = 0;
        for (const auto& n : tree.worked) wrong += n != 1;
        EXPECT_EQ(wrong, 0) << c.threads << " threads, stack of " << c.limit;
    }
}

// Waits until `count` items are being worked at once; false after 10 s.
class Gathering {
public:
    bool arrive_and_wait(int count) {
        std::unique_lock lock(mutex_);
        ++here_;
        ready_.notify_all();
        return ready_.wait_for(lock, std::chrono::seconds(10), [&] { return here_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    int here_ = 0;
};

TEST(WorkPool, StartsAThreadForEachOfferNoFreeThreadTakes) {
    // Three items offered from the first, all four then worked at once: each
    // offer must have started a thread, since none was waiting for work.
    constexpr int WIDTH = 4;
    WorkPool<int> pool(32);
    Gathering all;
    std::atomic<int> met{0};
    pool.run(0, WIDTH, [&](int& item) {
        if (item == 0) {
            for (int child = 1; child < WIDTH; ++child) EXPECT_TRUE(pool.offer(child));
        }
        met += all.arrive_and_wait(WIDTH);
    });
    EXPECT_EQ(met, WIDTH);
}

TEST(WorkPool, AStopEndsTheRunWhileOthersStillOffer) {
    WorkPool<int> pool(32);
    std::atomic<bool> stopped{false};
    std::atomic<int> running{0}, ran{0}, refused{0};
    pool.run(0, 8, [&](int& item) {
        if (item == 0) {
            for (int child = 1; child <= 6; ++child) pool.offer(child);
            pool.stop();
            stopped = true;
            return;
        }
        ++running, ++ran;
        while (!stopped) std::this_thread::yield();
        int more = item + 100;
        refused += !pool.offer(more);
        --running;
    });
    // What was taken before the stop has ended, its offers refused; the rest was dropped.
    EXPECT_EQ(running, 0);
    EXPECT_EQ(refused, ran);
}

}  // namespace
}  // namespace tarvex
