// The Linux error numbers' texts, which both builds show the same.

#include <algorithm>
#include <iterator>

#include "linux_calls.h"
#include "linux_errors.h"

namespace tarvex::kernel {

std::string error_message(int error) {
    const auto* end = std::end(ERROR_TEXTS);
    const auto* found =
        std::find_if(std::begin(ERROR_TEXTS), end, [&](const ErrorText& e) { return e.number == error; });
    if (found != end) return found->text;
    return "Unknown error " + std::to_string(error);
}

}  // namespace tarvex::kernel
