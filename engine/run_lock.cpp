#include "run_lock.h"

#include <string>

#include "settings.h"
#include "text.h"

namespace tarvex {

RunLock RunLock::acquire(const std::filesystem::path& data_folder) {
    const auto setting = _config_path();
    if (!setting) return RunLock(State::unavailable);
    return acquire(data_folder, path_from_text(*setting).parent_path());
}

}  // namespace tarvex
