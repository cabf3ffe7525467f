#pragma once
// The one structure the worker thread and the GUI thread share: an
// unbounded first-in, first-out queue of WorkerMessage records.

#include <deque>
#include <mutex>
#include <optional>

#include "types.h"

namespace tarvex {

class WorkerChannel {
public:
    // Appends a record; never waits for room.
    void put(WorkerMessage message) {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(message));
    }

    // The oldest record, or nothing when the channel is empty; never waits.
    std::optional<WorkerMessage> take() {
        std::lock_guard lock(mutex_);
        if (records_.empty()) return std::nullopt;
        WorkerMessage message = std::move(records_.front());
        records_.pop_front();
        return message;
    }

private:
    std::mutex mutex_;
    std::deque<WorkerMessage> records_;
};

}  // namespace tarvex
