#include <QAccessible>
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

// Whether the outline passes through `p`: a square of a tenth of a pixel around it
// lies partly inside the shape and partly outside.
bool on_outline(const QPainterPath& path, QPointF p) {
    const QRectF around(p - QPointF(0.05, 0.05), QSizeF(0.1, 0.1));
    return path.intersects(around) && !path.contains(around);
}

TEST(RoundedRect, ButtonOutlineOfA300By46Button) {
    const QPainterPath path = rounded_rect(1, 1, 299, 45, 14);
    EXPECT_EQ(path.boundingRect(), QRectF(1, 1, 298, 44));
    // The outline starts halfway along the side into the first point: the straight top edge begins at (8, 1).
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(8, 1));
    // The top edge between the corners is straight, on y = 1, and ends at (292, 1).
    for (double x : {8.0, 9.0, 100.0, 200.0, 291.0, 292.0}) EXPECT_TRUE(on_outline(path, {x, 1})) << x;
    EXPECT_FALSE(on_outline(path, {6, 1}));
    EXPECT_FALSE(on_outline(path, {294, 1}));
    // The top-right corner is a quadratic arc from (292, 1) to (299, 8) with the corner (299, 1) as
    // control point: the outline passes through its points, and cuts the corner off.
    const QPointF start(292, 1), corner(299, 1), end(299, 8);
    EXPECT_EQ(quad_point(start, corner, end, 0.5), QPointF(297.25, 2.75));
    for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) EXPECT_TRUE(on_outline(path, quad_point(start, corner, end, t))) << t;
    EXPECT_FALSE(path.contains(corner));
    EXPECT_FALSE(on_outline(path, corner));
    EXPECT_TRUE(path.contains(QPointF(297.25, 3)));
    // The right edge is straight from there, on x = 299.
    for (double y : {8.0, 23.0, 38.0}) EXPECT_TRUE(on_outline(path, {299, y})) << y;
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
    NeonButton button(
        nullptr, "CURATA CACHE-UL", [&] { ++clicks; }, 300, 46, look);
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

// Space, Enter and the keypad's Enter press the focused button as a click does;
// a disabled button stays disabled, and a key held down acts once.
TEST(NeonButton, SpaceAndEnterPressIt) {
    int clicks = 0;
    NeonButton button(
        nullptr, "x", [&] { ++clicks; }, 100, 30);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool acts;
    } cases[] = {{Qt::Key_Space, Qt::NoModifier, true},     {Qt::Key_Return, Qt::NoModifier, true},
                 {Qt::Key_Enter, Qt::KeypadModifier, true}, {Qt::Key_A, Qt::NoModifier, false},
                 {Qt::Key_Return, Qt::AltModifier, false},  {Qt::Key_Space, Qt::ControlModifier, false}};
    for (const auto& c : cases) {
        const int before = clicks;
        QTest::keyClick(&button, c.key, c.modifiers);
        EXPECT_EQ(clicks, before + (c.acts ? 1 : 0)) << c.key << " " << c.modifiers;
    }
    const int before = clicks;
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
    QApplication::sendEvent(&button, &repeat);
    EXPECT_EQ(clicks, before);
    button.set_enabled(false);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) QTest::keyClick(&button, key);
    EXPECT_EQ(clicks, before);
}

// What a screen reader finds: a push button named by its caption, a change of
// caption, the disabled state, and a press through the interface that acts as a click.
TEST(NeonButton, IsAPushButtonToAssistiveTechnology) {
    int clicks = 0;
    NeonButton button(
        nullptr, "Copiaza jurnalul", [&] { ++clicks; }, 126, 24);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&button);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Button);
    EXPECT_EQ(iface->text(QAccessible::Name), "Copiaza jurnalul");
    EXPECT_TRUE(iface->state().focusable);
    EXPECT_FALSE(iface->state().disabled);
    button.set_text("Copiat! ✓");
    EXPECT_EQ(iface->text(QAccessible::Name), "Copiat! ✓");

    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 1);

    button.set_enabled(false);
    EXPECT_TRUE(iface->state().disabled);
    EXPECT_FALSE(iface->state().focusable);  // Tab passes over it
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 1);
    button.set_enabled(true);
    EXPECT_FALSE(iface->state().disabled);
    EXPECT_TRUE(iface->state().focusable);

    // A name of its own wins over the caption.
    button.setAccessibleName("Copiaza");
    EXPECT_EQ(iface->text(QAccessible::Name), "Copiaza");
}

TEST(ProgressBar, ReportsItsValueInPerCent) {
    ProgressBar bar(nullptr, 200, 10);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::ProgressBar);
    QAccessibleValueInterface* value = iface->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
    EXPECT_EQ(value->currentValue().toInt(), 0);
    for (const auto& [set, shown] : std::vector<std::pair<double, int>>{{0.02, 2}, {0.426, 43}, {1.0, 100}, {2, 100}}) {
        bar.set(set);
        EXPECT_EQ(value->currentValue().toInt(), shown) << set;
    }
    value->setCurrentValue(10);  // only the run moves it
    EXPECT_EQ(bar.value(), 1.0);
}

// The ring shows only while the focus came from the keyboard: a click that
// gives the button the focus leaves it looking exactly as before.
TEST(NeonButton, TheFocusRingShowsOnlyForTheKeyboard) {
    QWidget window;
    NeonButton first(&window, "CURATA CACHE-UL", {}, 300, 46);
    NeonButton second(&window, "Schimba", {}, 88, 28, [] {
        ButtonLook look;
        look.fill = qcolour(Colour::PANEL_HI);
        look.fg = qcolour(Colour::TEXT);
        return look;
    }());
    second.move(0, 60);
    window.resize(320, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QImage plain_first = first.grab().toImage(), plain_second = second.grab().toImage();

    first.setFocus();  // as at start: no ring
    ASSERT_TRUE(first.hasFocus());
    EXPECT_FALSE(first.focus_ring_shown());
    EXPECT_EQ(first.grab().toImage(), plain_first);

    QTest::keyClick(&first, Qt::Key_Tab);
    ASSERT_TRUE(second.hasFocus());
    EXPECT_TRUE(second.focus_ring_shown());
    const QImage ringed = second.grab().toImage();
    EXPECT_NE(ringed, plain_second);
    // Drawn in the caption's colour, just inside the shape's left edge.
    int lightest = 0;
    for (int x = 0; x <= 2 * s(3); ++x) lightest = std::max(lightest, ringed.pixelColor(x, 14).lightness());
    EXPECT_GE(lightest, qcolour(Colour::TEXT).lightness() - 40);

    QTest::keyClick(&second, Qt::Key_Backtab);
    ASSERT_TRUE(first.hasFocus());
    EXPECT_TRUE(first.focus_ring_shown());
    EXPECT_FALSE(second.focus_ring_shown());

    // The window goes inactive and comes back: the ring returns with the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason), in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(&first, &out);
    QApplication::sendEvent(&first, &in);
    EXPECT_TRUE(first.focus_ring_shown());

    QTest::mouseClick(&second, Qt::LeftButton);
    ASSERT_TRUE(second.hasFocus());
    EXPECT_FALSE(second.focus_ring_shown());
    EXPECT_FALSE(first.focus_ring_shown());
    EXPECT_EQ(second.grab().toImage(), plain_second);
}

}  // namespace
}  // namespace tarvex::ui
