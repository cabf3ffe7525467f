#pragma once
// How a failed expectation shows a data folder found: its path, the method
// shown to the player, and what each level the run holds was, the folder's first.

#include <ostream>

#include "discovery.h"
#include "text.h"

namespace tarvex {

inline void PrintTo(const DataFolder& folder, std::ostream* out) {
    *out << "{" << path_text(folder.path) << ", \"" << folder.method << "\", levels";
    for (Level level : folder.levels) *out << (level == Level::directory ? " dir" : " link");
    *out << "}";
}

}  // namespace tarvex
