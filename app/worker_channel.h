#pragma once
// The structures that the window's threads and the GUI thread share: each an
// unbounded first-in, first-out queue of records, which the GUI thread drains
// every 60 ms. The worker channel carries a cleaning run's WorkerMessage
// records.

#include <deque>
#include <mutex>
#include <optional>

#include "messages.h"

namespace tarvex {

template <class Record>
class Channel {
public:
    // Appends a record; never waits for room.
    void put(Record record) {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }

    // The oldest record, or nothing when the channel is empty; never waits.
    std::optional<Record> take() {
        std::lock_guard lock(mutex_);
        if (records_.empty()) return std::nullopt;
        Record record = std::move(records_.front());
        records_.pop_front();
        return record;
    }

private:
    std::mutex mutex_;
    std::deque<Record> records_;
};

using WorkerChannel = Channel<WorkerMessage>;

}  // namespace tarvex
