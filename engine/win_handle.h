/*
 * Holds one handle with null as the empty state; a move leaves its source null, so the source's
 * destructor closes nothing.
 */
#pragma once
// Owns a Win32 handle and closes it when it goes.

#include <windows.h>

#include <utility>

namespace tarvex {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        // The exchange empties `other` before reset runs, so a self-move keeps its handle.
        reset(std::exchange(other.h_, nullptr));
        return *this;
    }
    ~Handle() { reset(); }
    void reset(HANDLE h = nullptr) {
        if (h_) CloseHandle(h_);
        h_ = h;
    }
    HANDLE get() const { return h_; }
    HANDLE* out() {
        // The held handle is closed before a call can overwrite it through the pointer.
        reset();
        return &h_;
    }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HANDLE h_ = nullptr;
};

}  // namespace tarvex
