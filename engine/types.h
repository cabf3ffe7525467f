#pragma once
// Types shared by the engine and the window: the palette, log tags and the
// records a cleaning run sends to the window.

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace tarvex {

// The three cache folders under FiveM's data folder, always visited in this order.
inline constexpr std::array<std::string_view, 3> CACHE_FOLDERS = {"cache", "server-cache", "server-cache-priv"};

enum class Colour { BG, BG_BAR, PANEL, PANEL_HI, BORDER, ACCENT, ACCENT_DK, TEXT, MUTED, OK, WARN, ERR };

// "#RRGGBB" of a palette colour.
constexpr std::string_view hex(Colour c) {
    constexpr std::array<std::string_view, 12> values = {"#080E18", "#0B1220", "#0F1829", "#16233A",
                                                         "#1E2E4A", "#22D3EE", "#0E9BB5", "#E6EDF7",
                                                         "#7C8DA6", "#22C55E", "#F59E0B", "#F43F5E"};
    return values[static_cast<std::size_t>(c)];
}

enum class LogTag { info, muted, ok, warn, err, accent };

// Colour of the text of a log line with this tag.
constexpr Colour colour_of(LogTag tag) {
    switch (tag) {
        case LogTag::muted: return Colour::MUTED;
        case LogTag::ok: return Colour::OK;
        case LogTag::warn: return Colour::WARN;
        case LogTag::err: return Colour::ERR;
        case LogTag::accent: return Colour::ACCENT;
        case LogTag::info: break;
    }
    return Colour::TEXT;
}

// What a cleaning run posts to the window, one record per step.
namespace msg {
struct Log {
    std::string text;
    LogTag tag = LogTag::info;
    bool operator==(const Log&) const = default;
};
struct Status {
    std::string text;
    Colour colour;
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
    bool operator==(const Done&) const = default;
};
}  // namespace msg

using WorkerMessage = std::variant<msg::Log, msg::Status, msg::Prog, msg::Error, msg::Done>;

}  // namespace tarvex
