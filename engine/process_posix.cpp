#include "process_control.h"

namespace tarvex {

// There is no tasklist or taskkill here; nothing is ever run.
ProcessCommands default_process_commands() { return {}; }

std::optional<std::string> run_captured(const std::filesystem::path&, const std::vector<std::string>&,
                                        std::chrono::milliseconds) {
    return std::nullopt;
}

}  // namespace tarvex
