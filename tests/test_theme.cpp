/*
 * Checks how a DPI becomes a scale and a pixels-per-point ratio, how lengths and font sizes follow
 * from them, and which colours the palette and the log tones have. derive_scale returns its
 * result, while apply_scale sets state that outlives the call and that s and make_font then read.
 * A test that applies a scale therefore holds a ScaleGuard.
 */
#include <gtest/gtest.h>

#include "theme.h"

namespace tarvex::ui {
namespace {

struct ScaleGuard {
    // Puts the default scale back however the test ends, so that the next one does not start with
    // this one's.
    ~ScaleGuard() { apply_scale({}); }
};

TEST(Theme, ScaleAndPointScalingFollowTheDpi) {
    const struct {
        // ppp is dpi / 72. scale is dpi / 96 held between 1.0 and 2.0: 72 gives 0.75, raised to
        // 1.0, and 240 gives 2.5, lowered to 2.0.
        double dpi, scale, ppp;
    } cases[] = {{72, 1.0, 1.0},  {96, 1.0, 1.3333},  {120, 1.25, 1.6667},
                 {144, 1.5, 2.0}, {192, 2.0, 2.6667}, {240, 2.0, 3.3333}};
    for (const auto& c : cases) {
        const DisplayScale d = derive_scale(c.dpi);
        EXPECT_DOUBLE_EQ(d.scale, c.scale) << c.dpi;
        EXPECT_NEAR(d.pixels_per_point, c.ppp, 1e-4) << c.dpi;
    }
    // Without a measurement: scale 1.0, and the point scaling stays as it was.
    for (std::optional<double> bad : {std::optional<double>{}, std::optional<double>{0.0}, std::optional<double>{-5.0},
                                      std::optional<double>{std::nan("")}}) {
        const DisplayScale d = derive_scale(bad, {1.7, 2.5});
        EXPECT_EQ(d.scale, 1.0);
        EXPECT_EQ(d.pixels_per_point, 2.5);
    }
}

TEST(Theme, LengthsRoundHalfToEven) {
    ScaleGuard guard;
    const struct {
        double scale;
        // Ties go to the even neighbour: 26 × 1.25 = 32.5 gives 32, but 22 × 1.25 = 27.5 gives 28.
        // Rounding halves up would turn 2 into 3 instead of 2.
        int in, out;
    } cases[] = {{1.0, 820, 820}, {1.0, 700, 700}, {1.25, 820, 1025}, {1.25, 700, 875},
                 {1.25, 26, 32},  {1.25, 22, 28},  {1.25, 14, 18},    {1.25, 10, 12},
                 {1.25, 2, 2},    {1.5, 8, 12},    {1.5, 132, 198},   {2.0, 820, 1640}};
    for (const auto& c : cases) {
        apply_scale({c.scale, 1.0});
        EXPECT_EQ(s(c.in), c.out) << c.scale << " x " << c.in;
    }
}

TEST(Theme, FontsArePointsAtTheScalesPixelsPerPoint) {
    ScaleGuard guard;
    apply_scale(derive_scale(120));
    EXPECT_EQ(make_font(Family::text, 9).pixelSize(), 15);  // 9 × 1.667
    EXPECT_EQ(make_font(Family::semibold, 12).pixelSize(), 20);
    EXPECT_EQ(make_font(Family::semibold, 12).weight(), QFont::DemiBold);
    EXPECT_EQ(make_font(Family::black, 11).weight(), QFont::Black);
    apply_scale(derive_scale(240));
    EXPECT_EQ(s(820), 1640);
    // Fonts are not held at the factor of 2.0 that limits lengths: 9 × 3.333 = 30.
    EXPECT_EQ(make_font(Family::mono, 9).pixelSize(), 30);
}

TEST(Theme, PaletteColours) {
    EXPECT_EQ(qcolour(Colour::BG), QColor(8, 14, 24));
    EXPECT_EQ(qcolour(Colour::ACCENT), QColor(34, 211, 238));
    EXPECT_EQ(qcolour(Colour::ERR).name(), "#f43f5e");
}

// A log line and the status line take the colour of their tone.
TEST(Theme, EachToneHasItsColour) {
    const struct {
        LogTag tone;
        const char* hex;
    } cases[] = {{LogTag::info, "#E6EDF7"}, {LogTag::muted, "#7C8DA6"}, {LogTag::ok, "#22C55E"},
                 {LogTag::warn, "#F59E0B"}, {LogTag::err, "#F43F5E"},   {LogTag::accent, "#22D3EE"}};
    for (const auto& c : cases) EXPECT_EQ(hex(colour_of(c.tone)), c.hex) << int(c.tone);
}

}  // namespace
}  // namespace tarvex::ui
