/*
 * Turns a screen's DPI into two process-wide factors, SCALE for pixel lengths and POINT_SCALING
 * for fonts. s and make_font read them when called, so apply_scale must run first; sizes already
 * computed do not follow a later change.
 */
#include "theme.h"

#include <cmath>

#include "branding.h"

namespace tarvex::ui {

double SCALE = 1.0;
double POINT_SCALING = 96.0 / 72.0;

QColor qcolour(std::string_view hex) { return QColor(QString::fromLatin1(hex.data(), qsizetype(hex.size()))); }
QColor qcolour(Colour c) { return qcolour(hex(c)); }

// At 144 dpi this gives 1.5 and 2 pixels per point. At 240 the scale stops at 2.0 while the font
// factor, not clamped, reaches 3.33.
DisplayScale derive_scale(std::optional<double> dpi, DisplayScale current) {
    if (!dpi || !std::isfinite(*dpi) || *dpi <= 0) return {1.0, current.pixels_per_point};
    return {std::clamp(*dpi / 96.0, 1.0, 2.0), *dpi / 72.0};
}

void apply_scale(DisplayScale scale) {
    SCALE = scale.scale;
    POINT_SCALING = scale.pixels_per_point;
}

int s(double px) { return int(std::nearbyint(px * SCALE)); }

QFont make_font(Family family, double points) {
    QFont f(IS_WINDOWS ? (family == Family::mono ? "Consolas" : "Segoe UI")
                       : (family == Family::mono ? "DejaVu Sans Mono" : "Lato"));
    if (family == Family::semibold) f.setWeight(QFont::DemiBold);
    if (family == Family::black) f.setWeight(QFont::Black);
    if (family == Family::mono) f.setStyleHint(QFont::Monospace);
    // Sizes are converted here, at the scale's own pixels per point.
    f.setPixelSize(std::max(1, int(std::lround(points * POINT_SCALING))));
    return f;
}

}  // namespace tarvex::ui
