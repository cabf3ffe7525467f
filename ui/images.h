#pragma once
// The pictures the program carries inside itself: decoding, scaling, and
// the header logo with its cyan halo.

#include <QImage>
#include <QPixmap>
#include <QString>

#include <string_view>

namespace tarvex::ui {

// The embedded pictures (compiled in from assets/ by the resource compiler).
inline const QString LOGO_PNG = QStringLiteral(":/assets/logo.png");
inline const QString SHIELD_PNG = QStringLiteral(":/assets/shield.png");

// The width of a W × H picture scaled to height h: W × h / H rounded to the
// nearest whole pixel, a half going to the even neighbour.
int scaled_length(int W, int H, int h);

// Resamples an RGBA picture with the Lanczos filter (a = 3).
QImage lanczos(const QImage& rgba, int width, int height);

// Blurs the alpha channel of an RGBA picture with a Gaussian of deviation `sigma`.
void gaussian_blur_alpha(QImage& rgba, double sigma);

// The halo's strength under a logo pixel of alpha `a`: the logo pasted
// through its own alpha (a·a/255, rounded), at 55 %.
int glow_mask(int alpha);

// Decodes an embedded PNG picture to 8-bit RGBA; a null image when it does not decode.
QImage decode_rgba(const QString& picture);

// The picture scaled to `height`, else to `width`, else at its own size; it keeps its transparency.
QPixmap _img(const QString& picture, int height = 0, int width = 0);

// The logo `logo` (RGBA) scaled to height `height` on an opaque `ground`,
// ringed by a soft glow of the accent colour: (w + 2·pad) × (height + 2·pad) pixels.
QImage logo_with_glow(const QImage& logo, int height, QColor ground);

// The same for the embedded logo, ready for a label.
QPixmap _logo_with_glow(int height, std::string_view bg_hex);

}  // namespace tarvex::ui
