/*
 * Tests the picture helpers: decoding, scaling, alpha blur and the logo's glow. Expected sizes
 * follow from the shield's 160x170 and the logo's 370x359, so replacing either picture means
 * working them out again. The scaling, blur and glow-pixel tests draw plain synthetic pictures,
 * where the right value of a pixel follows from its position.
 */
#include <gtest/gtest.h>

#include "images.h"
#include "theme.h"

namespace tarvex::ui {
namespace {

QImage solid(int w, int h, QColor c) {
    // This format is not premultiplied, so a half-transparent colour reads back exactly.
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(c);
    return image;
}

TEST(Images, EmbeddedPicturesDecodeAtTheirSizes) {
    EXPECT_EQ(decode_rgba(LOGO_PNG).size(), QSize(370, 359));
    EXPECT_EQ(decode_rgba(SHIELD_PNG).size(), QSize(160, 170));
    EXPECT_TRUE(decode_rgba(SHIELD_PNG).hasAlphaChannel());
    EXPECT_EQ(decode_rgba(SHIELD_PNG).pixelColor(0, 0).alpha(), 0);  // transparent ground
}

TEST(Images, ScaledToAHeightOrAWidth) {
    // The other side follows the aspect ratio, rounded to nearest: height 22 gives 160 * 22 / 170
    // = 20.7, so 21. A non-zero height wins over the width (64, 500), and 0, 0 keeps the picture's
    // own size.
    const struct {
        int height, width;
        QSize size;
    } cases[] = {{64, 0, {60, 64}},   {28, 0, {26, 28}}, {44, 0, {41, 44}}, {22, 0, {21, 22}},
                 {64, 500, {60, 64}}, {0, 80, {80, 85}}, {0, 0, {160, 170}}};
    for (const auto& c : cases) EXPECT_EQ(_img(SHIELD_PNG, c.height, c.width).size(), c.size) << c.height;
    EXPECT_EQ(_img(LOGO_PNG).size(), QSize(370, 359));
}

TEST(Images, LanczosKeepsAConstantPictureConstant) {
    const QColor colour(10, 200, 30, 180);
    for (QSize to : {QSize(50, 40), QSize(300, 250), QSize(7, 3)}) {
        const QImage out = lanczos(solid(97, 61, colour), to.width(), to.height());
        ASSERT_EQ(out.size(), to);
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) ASSERT_EQ(out.pixelColor(x, y), colour) << x << "," << y;
    }
}

TEST(Images, BlurSpreadsAlphaAndKeepsItsTotal) {
    QImage image = solid(120, 120, Qt::transparent);
    for (int y = 50; y < 70; ++y)
        for (int x = 50; x < 70; ++x) image.setPixelColor(x, y, QColor(34, 211, 238, 200));
    // Starts at 20 * 20 * 200 = 80000, so the tolerance is 800. The square lies 50 pixels from
    // every border, which leaves the blur room to spread without losing alpha at the edges.
    const auto total = [](const QImage& im) {
        long sum = 0;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x) sum += im.pixelColor(x, y).alpha();
        return sum;
    };
    const long before = total(image);
    gaussian_blur_alpha(image, 6);
    EXPECT_NEAR(double(total(image)), double(before), before * 0.01);
    EXPECT_LT(image.pixelColor(60, 60).alpha(), 200);
    EXPECT_GT(image.pixelColor(45, 60).alpha(), 0);
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
}

TEST(Images, GlowMaskOfTheLogosAlpha) {
    // Halving the alpha roughly quarters the mask; a linear one would give 70 at 128.
    const struct { int alpha, mask; } cases[] = {{255, 140}, {128, 35}, {64, 8}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(glow_mask(c.alpha), c.mask) << c.alpha;
}

TEST(Images, LogoWithGlowSizesAtEveryScale) {
    const QImage logo = decode_rgba(LOGO_PNG);
    // Both sides grow by the same margin: at 132 the logo is 136 wide, and 136 + 2 * 26 = 188, 132
    // + 2 * 26 = 184.
    const struct {
        int h;
        QSize size;
    } cases[] = {{50, {76, 74}}, {132, {188, 184}}, {165, {236, 231}}, {198, {282, 276}}, {264, {376, 368}}};
    for (const auto& c : cases) EXPECT_EQ(logo_with_glow(logo, c.h, qcolour(Colour::BG)).size(), c.size) << c.h;
}

TEST(Images, GlowIsOpaqueCyanNearTheLogoAndTheGroundFarAway) {
    // A small opaque square in a large transparent picture.
    QImage logo = solid(370, 359, Qt::transparent);
    for (int y = 170; y < 190; ++y)
        for (int x = 175; x < 195; ++x) logo.setPixelColor(x, y, QColor(255, 255, 255));
    const QColor ground = qcolour(Colour::BG);
    // Height 359 leaves the logo unscaled, so its pixels are only shifted by the margin, 71 on
    // each side.
    const QImage out = logo_with_glow(logo, 359, ground);
    EXPECT_FALSE(out.hasAlphaChannel());
    EXPECT_EQ(out.pixelColor(2, 2), ground);                                  // the glow is 0 here
    EXPECT_EQ(out.pixelColor(out.width() / 2, out.height() / 2), Qt::white);  // the logo, sharp
    const QColor near = out.pixelColor(71 + 175 - 8, 71 + 180);               // just outside the square
    EXPECT_GT(near.blue(), ground.blue());
    EXPECT_GT(near.green(), ground.green());
}

}  // namespace
}  // namespace tarvex::ui
