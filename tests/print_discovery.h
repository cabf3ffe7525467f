#pragma once
// How a failed expectation shows a data folder found: its path, the method
// shown to the player, and how many of its levels the run holds.

#include <ostream>

#include "discovery.h"
#include "text.h"

namespace tarvex {

inline void PrintTo(const DataFolder& folder, std::ostream* out) {
    *out << "{" << path_text(folder.path) << ", \"" << folder.method << "\", " << folder.real_levels << " levels}";
}

}  // namespace tarvex
