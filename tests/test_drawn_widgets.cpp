#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "drawn_widgets.h"

namespace tarvex::ui {
namespace {

QPointF quad_point(QPointF a, QPointF c, QPointF b, double t) {
    return (1 - t) * (1 - t) * a + 2 * t * (1 - t) * c + t * t * b;
}

// The colour the button shows at a point of its fill, away from the caption.
QColor fill_seen(NeonButton& button) {
    return button.grab().toImage().pixelColor(button.width() / 10, button.height() / 2);
}

void send_enter(QWidget& w) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&w, &event);
}

void send_leave(QWidget& w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&w, &event);
}

TEST(RoundedRect, ButtonOutlineOfA300By46Button) {
    const QPainterPath path = rounded_rect(1, 1, 299, 45, 14);
    // One move, then each quadratic arc as the cubic Qt keeps it: three elements per arc.
    ASSERT_EQ(path.elementCount(), 1 + 12 * 3);
    const auto at = [&](int i) { return QPointF(path.elementAt(i)); };
    // The chain starts halfway along the side into the first point: the straight top edge begins at (8, 1).
    EXPECT_EQ(at(0), QPointF(8, 1));
    // The third arc turns the top-right corner: from (292, 1) to (299, 8), with the corner as control.
    const QPointF start = at(6), c1 = at(7), c2 = at(8), end = at(9);
    EXPECT_EQ(start, QPointF(292, 1));
    EXPECT_EQ(end, QPointF(299, 8));
    const QPointF corner = start + (c1 - start) * 1.5;
    EXPECT_EQ(corner, QPointF(299, 1));
    EXPECT_EQ(end + (c2 - end) * 1.5, corner);
    EXPECT_EQ(quad_point(start, corner, end, 0.5), QPointF(297.25, 2.75));
    // The top edge between the arcs is straight, on y = 1.
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(at(i).y(), 1.0) << i;
    EXPECT_EQ(path.boundingRect(), QRectF(1, 1, 298, 44));
}

TEST(ProgressBar, WidthOfTheBarForAFraction) {
    ProgressBar bar(nullptr, 768, 8);
    EXPECT_EQ(bar.bar_points().size(), 2u);  // built empty
    const struct {
        double value, width;
    } cases[] = {{0.02, 15.36}, {0.005, 8}, {0.001, 8}, {0.5, 384}, {1, 768}, {2, 768}};
    for (const auto& c : cases) {
        bar.set(c.value);
        ASSERT_EQ(bar.bar_points().size(), 12u) << c.value;
        EXPECT_DOUBLE_EQ(bar.bar_points()[2].x(), c.width) << c.value;  // P3 = (w, 0)
        EXPECT_DOUBLE_EQ(bar.bar_points()[5].y(), 8) << c.value;
        EXPECT_DOUBLE_EQ(bar.bar_points()[3].y(), 4) << c.value;  // corner parameter bh / 2
    }
    for (double nothing : {0.0, -0.5}) {
        bar.set(nothing);
        EXPECT_EQ(bar.bar_points(), (std::vector<QPointF>{{0, 0}, {0, 0}}));
        EXPECT_EQ(bar.value(), 0.0);
    }
    EXPECT_EQ(ProgressBar(nullptr, 100).bh, s(8));
}

TEST(ProgressBar, PaintsTheBarInTheAccentOnItsTrack) {
    ProgressBar bar(nullptr, 200, 10, qcolour(Colour::BG));
    bar.resize(200, 10);
    bar.set(0.5);
    const QImage image = bar.grab().toImage();
    EXPECT_EQ(image.pixelColor(50, 5), qcolour(Colour::ACCENT));
    EXPECT_EQ(image.pixelColor(150, 5), QColor("#152238"));
    // Rounded ends: the corner pixel is (mostly) the ground.
    EXPECT_NE(image.pixelColor(0, 0), qcolour(Colour::ACCENT));
}

TEST(NeonButton, CornerParameterFollowsHeightAndScale) {
    NeonButton small(nullptr, "Copiaza jurnalul", {}, 126, 24);
    EXPECT_EQ(QPointF(small.shape().elementAt(0)), QPointF(1 + 12 / 2.0, 1));  // r = 12
    apply_scale({1.25, 1.0});
    NeonButton scaled(nullptr, "x", {}, 160, s(24));
    EXPECT_EQ(QPointF(scaled.shape().elementAt(0)), QPointF(1 + 15 / 2.0, 1));  // r = min(15, 18)
    apply_scale({});
}

TEST(NeonButton, LooksAndTransitions) {
    int clicks = 0;
    ButtonLook look;
    look.fg = QColor("#FFFFFF");
    NeonButton button(nullptr, "CURATA CACHE-UL", [&] { ++clicks; }, 300, 46, look);
    EXPECT_EQ(fill_seen(button), qcolour(Colour::ACCENT));
    EXPECT_EQ(button.caption_colour(), QColor("#FFFFFF"));

    send_enter(button);
    EXPECT_EQ(fill_seen(button), QColor("#3EE3F8"));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);

    // Disabled under the pointer: disabled colours at once, the hand stays until the pointer leaves.
    button.set_enabled(false);
    EXPECT_EQ(fill_seen(button), QColor("#1B2740"));
    EXPECT_EQ(button.caption_colour(), QColor("#54637C"));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    button.set_text("SE CURATA...");
    EXPECT_EQ(button.caption_colour(), QColor("#54637C"));
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    send_enter(button);
    EXPECT_EQ(fill_seen(button), QColor("#1B2740"));
    send_leave(button);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);

    // Enabled again under the pointer: the normal fill, and the caption in the default colour.
    send_enter(button);
    button.set_enabled(true);
    EXPECT_EQ(fill_seen(button), qcolour(Colour::ACCENT));
    EXPECT_EQ(button.caption_colour(), QColor("#04121A"));

    // The command runs on the press, before any release.
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    QTest::mousePress(&button, Qt::RightButton);
    EXPECT_EQ(clicks, 1);
}

TEST(NeonButton, WithoutACommandAClickDoesNothing) {
    NeonButton button(nullptr, "x", {}, 100, 30);
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_TRUE(button.enabled());
}

TEST(NeonButton, OwnOutlineLastsUntilTheFirstChange) {
    ButtonLook look;
    look.outline = QColor("#FF0000");
    NeonButton button(nullptr, "x", {}, 100, 30, look);
    EXPECT_EQ(button.shape_outline(), QColor("#FF0000"));
    EXPECT_EQ(button.shape_fill(), qcolour(Colour::ACCENT));
    send_enter(button);
    EXPECT_EQ(button.shape_outline(), QColor("#3EE3F8"));
    send_leave(button);
    EXPECT_EQ(button.shape_outline(), qcolour(Colour::ACCENT));
}

}  // namespace
}  // namespace tarvex::ui
