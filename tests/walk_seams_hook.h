#pragma once
// A test's hook at the walks' moments (engine/walk_seams.h), set for one scope.

#include "walk_seams.h"

namespace tarvex::testing {

class SeamHook {
public:
    explicit SeamHook(seams::Hook hook) : hook_(std::move(hook)) { seams::hook.store(&hook_); }
    ~SeamHook() { seams::hook.store(nullptr); }
    SeamHook(const SeamHook&) = delete;
    SeamHook& operator=(const SeamHook&) = delete;

private:
    seams::Hook hook_;
};

}  // namespace tarvex::testing
