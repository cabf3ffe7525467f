// Qt scales pictures smoothly but has no Lanczos filter and no public
// Gaussian blur, so the two small separable kernels the logo needs are here.

#include "images.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "theme.h"

namespace tarvex::ui {
namespace {

// How far the kernel reaches to each side, in input pixels before any stretching.
constexpr double LANCZOS_A = 3.0;

// 1 at the centre, 0 at the other whole distances, and slightly negative in between past 1. The
// early return at the centre avoids 0 / 0.
double lanczos_kernel(double x) {
    x = std::abs(x);
    if (x < 1e-12) return 1.0;
    if (x >= LANCZOS_A) return 0.0;
    const double px = std::numbers::pi * x;
    return LANCZOS_A * std::sin(px) * std::sin(px / LANCZOS_A) / (px * px);
}

// One output position's share of the input: weights[k] belongs to input position first + k.
struct Taps {
    int first;
    std::vector<double> weights;
};

// For each output position, the input positions it draws from and their
// weights. Shrinking widens the kernel, so every input pixel still counts.
std::vector<Taps> taps(int in, int out) {
    // Shrinking 8 pixels to 4 gives scale 2, stretch 2 and support 6. Output 0 is centred on 1.0
    // and would reach from -5 to 7; cut to the picture, it draws from inputs 0 to 6. Enlarging
    // leaves stretch at 1.
    const double scale = double(in) / out;
    const double stretch = std::max(scale, 1.0);
    const double support = LANCZOS_A * stretch;
    std::vector<Taps> result(static_cast<std::size_t>(out));
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(int(std::floor(centre - support)), 0);
        const int hi = std::min(int(std::ceil(centre + support)), in);
        Taps& t = result[std::size_t(i)];
        t.first = lo;
        double sum = 0;
        for (int x = lo; x < hi; ++x) {
            const double w = lanczos_kernel((x + 0.5 - centre) / stretch);
            t.weights.push_back(w);
            sum += w;
        }
        // The weights must add up to 1, also where the picture's edge cut some off; otherwise flat
        // areas would change brightness, most of all at the borders.
        for (double& w : t.weights) w /= sum;
    }
    return result;
}

// The kernel's negative parts can push a sum below 0 or above 255, which would wrap around in a
// uchar without the clamp.
int to_byte(double v) { return int(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// The + 127 rounds the first division, while the second one truncates. 255 gives 255, then 140;
// 128 gives 64, then 35.
int glow_mask(int a) { return (a * a + 127) / 255 * 55 / 100; }

// 5 × 2 scaled to height 1 gives 2.5 and so 2; 7 × 2 gives 3.5 and so 4. The even neighbour is
// what nearbyint picks in the default rounding mode. _img swaps the sides to get a height from a
// width.
int scaled_length(int W, int H, int h) { return int(std::nearbyint(double(W) * h / H)); }

// Resamples in two passes, first along the rows into a picture width × H, then down its columns,
// so each pixel costs two short sums instead of one over a whole square.
QImage lanczos(const QImage& source, int width, int height) {
    const QImage in = source.convertToFormat(QImage::Format_RGBA8888);
    const int W = in.width(), H = in.height();
    // Has to come before taps(), which divides by the output size. The caller gets a null image.
    if (width <= 0 || height <= 0 || W == 0 || H == 0) return {};
    // Works on premultiplied colour, so transparent pixels lend no colour to their neighbours.
    std::vector<double> src(std::size_t(W) * H * 4);
    for (int y = 0; y < H; ++y) {
        const uchar* row = in.constScanLine(y);
        for (int x = 0; x < W; ++x) {
            const double a = row[x * 4 + 3] / 255.0;
            double* p = &src[(std::size_t(y) * W + x) * 4];
            // Colour is scaled by alpha as 0..1, while alpha itself stays on 0..255.
            for (int c = 0; c < 3; ++c) p[c] = row[x * 4 + c] * a;
            p[3] = row[x * 4 + 3];
        }
    }
    const auto horizontal = taps(W, width);
    // Kept as doubles and not clamped: values outside 0..255 may still cancel out in the second
    // pass. It starts at zero because the loop adds to it.
    std::vector<double> mid(std::size_t(width) * H * 4, 0.0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < width; ++x) {
            const Taps& t = horizontal[std::size_t(x)];
            double* out = &mid[(std::size_t(y) * width + x) * 4];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const double* p = &src[(std::size_t(y) * W + t.first + int(k)) * 4];
                for (int c = 0; c < 4; ++c) out[c] += p[c] * t.weights[k];
            }
        }
    const auto vertical = taps(H, height);
    QImage result(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        const Taps& t = vertical[std::size_t(y)];
        uchar* row = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const double* p = &mid[(std::size_t(t.first + int(k)) * width + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += p[c] * t.weights[k];
            }
            const int a = to_byte(acc[3]);
            row[x * 4 + 3] = uchar(a);
            // Undoes the premultiplication: a sum of 50 under alpha 128 becomes 50 × 255 / 128, so
            // 100. With alpha 0 there is no colour to recover and nothing to divide by.
            for (int c = 0; c < 3; ++c) row[x * 4 + c] = uchar(a == 0 ? 0 : to_byte(acc[c] * 255.0 / a));
        }
    }
    return result;
}

// Needs four bytes per pixel with alpha last, as in RGBA8888, and a sigma above 0, since the
// kernel divides by it. The colour bytes are left as they are.
void gaussian_blur_alpha(QImage& image, double sigma) {
    const int W = image.width(), H = image.height();
    // Three deviations hold nearly all of the curve: sigma 6 gives radius 18 and 37 weights.
    const int radius = int(std::ceil(3 * sigma));
    std::vector<double> kernel(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[std::size_t(i + radius)] = std::exp(-i * i / (2 * sigma * sigma));
    for (double& k : kernel) k /= sum;

    // Beyond the edges the picture counts as transparent.
    std::vector<double> alpha(std::size_t(W) * H), pass(std::size_t(W) * H, 0.0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) alpha[std::size_t(y) * W + x] = image.constScanLine(y)[x * 4 + 3];
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double acc = 0;
            // The limits keep x + i inside the row: at x = 2 with radius 18, i starts at -2. The
            // weights cut off are not made up for, which is what makes the outside count as
            // transparent.
            for (int i = std::max(-radius, -x); i <= std::min(radius, W - 1 - x); ++i)
                acc += alpha[std::size_t(y) * W + x + i] * kernel[std::size_t(i + radius)];
            pass[std::size_t(y) * W + x] = acc;
        }
    // Reads only from pass, so writing the result back into the image row by row disturbs nothing
    // still to be read.
    for (int y = 0; y < H; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < W; ++x) {
            double acc = 0;
            for (int i = std::max(-radius, -y); i <= std::min(radius, H - 1 - y); ++i)
                acc += pass[std::size_t(y + i) * W + x] * kernel[std::size_t(i + radius)];
            row[x * 4 + 3] = uchar(to_byte(acc));
        }
    }
}

QImage decode_rgba(const QString& picture) {
    QImage image(picture, "PNG");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

// With both sizes given, the height wins. A 200 × 100 picture asked for at width 50 comes out 25
// high. A picture that does not decode gives a null pixmap, which callers can test for.
QPixmap _img(const QString& picture, int height, int width) {
    QImage image = decode_rgba(picture);
    if (image.isNull()) return {};
    if (height > 0)
        image = lanczos(image, scaled_length(image.width(), image.height(), height), height);
    else if (width > 0)
        image = lanczos(image, width, scaled_length(image.height(), image.width(), width));
    return QPixmap::fromImage(image);
}

QImage logo_with_glow(const QImage& logo, int h, QColor ground) {
    const QImage L = lanczos(logo, scaled_length(logo.width(), logo.height(), h), h);
    const int w = L.width();
    // Room for the halo on all four sides: a height of 132 gives 26, so the result is 184 high.
    const int pad = std::max(12, h / 5);
    const int W = w + 2 * pad, H = h + 2 * pad;

    // The halo, in the accent colour: the logo's own alpha pasted through itself (a·a/255), at 55 %, blurred.
    QImage glow(W, H, QImage::Format_RGBA8888);
    glow.fill(Qt::transparent);
    for (int y = 0; y < h; ++y) {
        const uchar* src = L.constScanLine(y);
        uchar* dst = glow.scanLine(y + pad);
        for (int x = 0; x < w; ++x) {
            dst[(x + pad) * 4 + 3] = uchar(glow_mask(src[x * 4 + 3]));
        }
    }
    // The division is on whole numbers: height 132 gives a deviation of 13, and heights below 70
    // stay at 6.
    gaussian_blur_alpha(glow, std::max(6, h / 10));

    QImage result(W, H, QImage::Format_RGB888);
    const QColor accent = qcolour(Colour::ACCENT);
    const int halo[3] = {accent.red(), accent.green(), accent.blue()};
    const int base[3] = {ground.red(), ground.green(), ground.blue()};
    for (int y = 0; y < H; ++y) {
        const uchar* g = glow.constScanLine(y);
        uchar* out = result.scanLine(y);
        // Null on the rows above and below the logo. la is then 0, and the blend further down
        // reads l only when la is above 0.
        const uchar* l = (y >= pad && y < pad + h) ? L.constScanLine(y - pad) : nullptr;
        for (int x = 0; x < W; ++x) {
            const double alpha = g[x * 4 + 3] / 255.0;
            const int la = (l && x >= pad && x < pad + w) ? l[(x - pad) * 4 + 3] : 0;
            // Two layers make the halo stronger without another blur: at alpha 0.5, a halo value
            // of 200 over 0 gives 100, then 150, as one layer at 0.75 would.
            for (int c = 0; c < 3; ++c) {
                // The glow over the ground, twice, then the logo over that.
                int v = base[c];
                v = to_byte(halo[c] * alpha + v * (1 - alpha));
                v = to_byte(halo[c] * alpha + v * (1 - alpha));
                if (la > 0) v = to_byte(l[(x - pad) * 4 + c] * la / 255.0 + v * (1 - la / 255.0));
                out[x * 3 + c] = uchar(v);
            }
        }
    }
    return result;
}

QPixmap _logo_with_glow(int height, std::string_view bg_hex) {
    return QPixmap::fromImage(logo_with_glow(decode_rgba(LOGO_PNG), height, qcolour(bg_hex)));
}

}  // namespace tarvex::ui
