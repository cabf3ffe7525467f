// The switch of the build that proves the list of safety checks
// (scripts/prove-checks.sh): TARVEX_SKIP_CHECK names the one check not made.
// No other build has this file.

#include <cstdlib>

#include "safety_checks.h"

namespace tarvex {

bool check_switched_off(Check check) {
    static const char* const skipped = std::getenv("TARVEX_SKIP_CHECK");
    return skipped && CHECK_NAMES[std::size_t(check)] == skipped;
}

}  // namespace tarvex
