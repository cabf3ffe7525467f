#pragma once
// Colours, fonts and the display scale of the whole interface.

#include <QColor>
#include <QFont>

#include <array>
#include <optional>
#include <string_view>

#include "messages.h"

namespace tarvex::ui {

// The palette: the twelve colours the whole interface is drawn from.
enum class Colour { BG, BG_BAR, PANEL, PANEL_HI, BORDER, ACCENT, ACCENT_DK, TEXT, MUTED, OK, WARN, ERR };

// "#RRGGBB" of a palette colour.
constexpr std::string_view hex(Colour c) {
    constexpr std::array<std::string_view, 12> values = {"#080E18", "#0B1220", "#0F1829", "#16233A",
                                                         "#1E2E4A", "#22D3EE", "#0E9BB5", "#E6EDF7",
                                                         "#7C8DA6", "#22C55E", "#F59E0B", "#F43F5E"};
    return values[static_cast<std::size_t>(c)];
}

// The colour of a text of this tone: a log line, or the status line.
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

// The palette colour as a QColor.
QColor qcolour(Colour c);
QColor qcolour(std::string_view hex);

// A colour written as 0xRRGGBB, for the few that are not the palette's:
// each is named beside the one widget that uses it.
constexpr QColor rgb(unsigned value) {
    return QColor(int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF));
}

// White text on the ERR ground: the close control under the pointer, the error bar's button.
inline constexpr QColor TEXT_ON_ERR = rgb(0xFFFFFF);

// One scale factor for every pixel length, and the pixels per typographic
// point that every font size goes through. Both are fixed at start-up.
struct DisplayScale {
    double scale = 1.0;
    double pixels_per_point = 96.0 / 72.0;
};

// The scale for a screen of `dpi` pixels per inch: lengths grow with the dpi
// but stay between 1x and 2x, while fonts follow the dpi exactly. Without a
// usable measurement the scale is 1.0 and the point scaling is `current`'s.
DisplayScale derive_scale(std::optional<double> dpi, DisplayScale current = {});

// The scale in force; set once by the application before any widget is sized.
extern double SCALE;
extern double POINT_SCALING;
void apply_scale(DisplayScale scale);

// `px` × SCALE, rounded to the nearest whole pixel, a half going to the even neighbour.
int s(double px);

// The four font families of the interface. On Windows they are Segoe UI's;
// elsewhere Lato stands in for Segoe UI (it has the semibold and black
// weights) and DejaVu Sans Mono for Consolas.
enum class Family { text, semibold, black, mono };
QFont make_font(Family family, double points);

}  // namespace tarvex::ui
