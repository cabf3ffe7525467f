#pragma once
// What a cleaning run sends to the window, one record per step: log lines
// with their tag, the status line with its tone, the progress, the error bar,
// and the end of the run. How a tag looks is the window's (ui/theme.h).

#include <string>
#include <variant>

namespace tarvex {

// The tone of a log line, and of the status line: ordinary text, secondary
// text, success, warning, error, or the accent.
enum class LogTag { info, muted, ok, warn, err, accent };

namespace msg {
struct Log {
    std::string text;
    LogTag tag = LogTag::info;
    bool operator==(const Log&) const = default;
};
struct Status {
    std::string text;
    LogTag tag;
    bool operator==(const Status&) const = default;
};
struct Prog {
    double fraction;
    bool operator==(const Prog&) const = default;
};
struct Error {
    bool operator==(const Error&) const = default;
};
struct Done {
    // Whether the run did any cleaning work: false for one refused before it
    // began (another copy cleans the folder, no thread could be had).
    bool attempted = true;
    bool operator==(const Done&) const = default;
};
}  // namespace msg

using WorkerMessage = std::variant<msg::Log, msg::Status, msg::Prog, msg::Error, msg::Done>;

}  // namespace tarvex
