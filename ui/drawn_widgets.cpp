/*
 * Paints a push button and a progress bar by hand and reports both to screen readers. Shapes are
 * lists of control points that one smoothing routine turns into closed curves; the button builds
 * its paths once, while the bar gets new points with each value. Input by mouse, keyboard or
 * screen reader ends in the same click handler, which alone checks whether the button is enabled.
 * Setters store the new state first, then ask for a repaint and send the accessibility event,
 * because a screen reader answers the event by reading the state back through the factory's
 * interfaces.
 */
#include "drawn_widgets.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "branding.h"

namespace tarvex::ui {

namespace {
// Written by set_accessible_role and read back by accessible_of; the role travels as an int.
const char* const ROLE_PROPERTY = "tarvex_accessible_role";

// The accessible face of a widget that is also a Pressable. It keeps no state: name and disabled
// flag are asked from the widget at each query, so they cannot lag behind it.
class PressableAccessible : public QAccessibleWidget {
public:
    // Both pointers lead to the same object, seen through its two bases; neither is owned here.
    PressableAccessible(QWidget* widget, Pressable* pressable)
        : QAccessibleWidget(widget, QAccessible::Button), pressable_(pressable) {}

    // An accessible name set on the widget wins; the drawn caption is the fallback.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return pressable_->caption();
        return QAccessibleWidget::text(t);
    }
    // NeonButton::set_enabled never calls QWidget::setEnabled, so the base class would report a
    // disabled button as usable. The flag has to come from pressable().
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (!pressable_->pressable()) state.disabled = true;
        return state;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    // press() on a NeonButton passes through _on_click, so the action does nothing while the
    // button is disabled.
    void doAction(const QString& action) override {
        if (action == pressAction())
            pressable_->press();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    Pressable* pressable_;
};

// The bar's value in whole per cent, as a screen reader says it.
class ProgressBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressBarAccessible(ProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    // The cast has to name the second base: the pointer leaves as void*, and without the
    // adjustment the caller would read the wrong subobject.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return percent(static_cast<ProgressBar*>(widget())->value()); }
    // Only the run moves the bar.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

    // Also used by ProgressBar::set to decide whether a change is worth an event, so that both
    // agree on the rounding: 0.126 gives 13.
    static int percent(double value) { return int(std::lround(value * 100)); }
};

// Looks at the object itself and ignores the class name Qt passes. The drawn widgets come before
// the role property, so a role set on one of them has no effect. Null leaves the object to Qt's
// other factories. Pressable is no QObject, hence the dynamic_cast.
QAccessibleInterface* accessible_of(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (auto* pressable = dynamic_cast<Pressable*>(widget)) return new PressableAccessible(widget, pressable);
    if (auto* bar = qobject_cast<ProgressBar*>(widget)) return new ProgressBarAccessible(bar);
    if (const QVariant role = widget->property(ROLE_PROPERTY); role.isValid())
        return new QAccessibleWidget(widget, QAccessible::Role(role.toInt()));
    return nullptr;
}

}  // namespace

void install_accessibility() {
    // A static local is initialised once, so repeated calls do not install the factory again; the
    // comma expression only gives it a value to hold.
    static const bool installed = (QAccessible::installFactory(accessible_of), true);
    (void)installed;
}

// Qt keeps the interface it has made for a widget, so the role must be set before anything first
// asks for one.
void set_accessible_role(QWidget* widget, QAccessible::Role role) {
    install_accessibility();
    widget->setProperty(ROLE_PROPERTY, int(role));
}

void announce(QWidget* source, const QString& text) {
    // Qt's bridge to Windows' UI Automation raises a value change that
    // carries a text as a notification, which Narrator speaks at once. Other
    // bridges have no such event: there a screen reader hears the name change
    // that the change of text sends.
    if (!IS_WINDOWS) return;
    // The event may live on the stack: updateAccessibility is done with it when it returns.
    QAccessibleValueChangeEvent event(source, text);
    QAccessible::updateAccessibility(&event);
}

// Each corner is a point of its own with a neighbour r away on either side. For (0, 0) to (100, 8)
// with r = 4, the top right corner gives (96, 0), (100, 0), (100, 4); the next point, (100, 8 -
// 4), falls on the last one, which makes the end round.
std::array<QPointF, 12> rounded_rect_points(double x1, double y1, double x2, double y2, double r) {
    return {QPointF(x1 + r, y1), QPointF(x2 - r, y1), QPointF(x2, y1),     QPointF(x2, y1 + r),
            QPointF(x2, y2 - r), QPointF(x2, y2),     QPointF(x2 - r, y2), QPointF(x1 + r, y2),
            QPointF(x1, y2),     QPointF(x1, y2 - r), QPointF(x1, y1 + r), QPointF(x1, y1)};
}

// Each arc ends where the next begins, halfway along a side, so the joins have no kink. With
// corner (100, 0) between (96, 0) and (100, 4), the arc runs from (98, 0) to (100, 2). Fewer than
// three points give an empty path, which draws nothing.
QPainterPath smoothed(const std::vector<QPointF>& p) {
    QPainterPath path;
    const std::size_t n = p.size();
    if (n < 3) return path;
    const auto mid = [](QPointF a, QPointF b) { return (a + b) / 2; };
    path.moveTo(mid(p[n - 1], p[0]));
    // The modulo takes the last point's arc back to the first point, where the path started.
    for (std::size_t k = 0; k < n; ++k) path.quadTo(p[k], mid(p[k], p[(k + 1) % n]));
    path.closeSubpath();
    return path;
}

QPainterPath rounded_rect(double x1, double y1, double x2, double y2, double r) {
    const auto points = rounded_rect_points(x1, y1, x2, y2, r);
    return smoothed({points.begin(), points.end()});
}

// ---- NeonButton ---------------------------------------------------------------

NeonButton::NeonButton(QWidget* master, const QString& text, std::function<void()> command, int width, int height,
                       Look look)
    : QWidget(master), _cmd(std::move(command)), _fill(look.fill), _hover(look.fill_hover), bg_(look.bg) {
    install_accessibility();
    setFixedSize(width, height);
    setFocusPolicy(Qt::StrongFocus);
    // The radius stops at half the height: with s(14) at 14, a height of 46 keeps 14, and a height
    // of 24 gets 12.
    const int r = std::min(height / 2, s(14));
    _shape = {rounded_rect(1, 1, width - 1, height - 1, r), look.fill,
              look.outline.isValid() ? look.outline : look.fill};
    _label = {text, look.fg, look.font};
    // The focus ring: the same outline, inset, drawn in the caption's colour, which the fill already sets off.
    const int inset = s(3);
    // The radius shrinks with the inset to keep the ring parallel to the edge, but not below 2.
    ring_path_ = rounded_rect(1 + inset, 1 + inset, width - 1 - inset, height - 1 - inset, std::max(r - inset, 2));
}

// Changes only what is painted; _fill and _hover keep the look's own colours to return to.
void NeonButton::recolour(const QColor& fill) {
    _shape.fill = _shape.outline = fill;
    update();
}

void NeonButton::_on_enter() {
    if (!_enabled) return;
    recolour(_hover);
    setCursor(Qt::PointingHandCursor);
}

void NeonButton::_on_leave() {
    if (_enabled) recolour(_fill);
    // Outside the check on purpose: a button disabled under the pointer still has the hand cursor
    // to give back.
    unsetCursor();
}

// The one gate for mouse, keys and press(). Calling an empty std::function would throw, so a
// button without a command does nothing.
void NeonButton::_on_click() {
    if (_enabled && _cmd) _cmd();
}

// Acts on the press, not the release. The base handler, which would pass the event on to the
// parent, is not called.
void NeonButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _on_click();
}

void NeonButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad's Enter carries KeypadModifier, so that one is allowed; Ctrl+Enter and the like
    // go on to the base class.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        // A key held down acts once, as a press of the mouse button does.
        if (!event->isAutoRepeat()) _on_click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NeonButton::focusInEvent(QFocusEvent* event) {
    switch (event->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason: ring_ = true; break;
        // The window is active again (after the folder chooser, say): the focus comes back as it left.
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason: break;
        // A click, or a plain setFocus() call such as the one at the end of MainWindow::build,
        // shows no ring.
        default: ring_ = false;
    }
    QWidget::focusInEvent(event);
    update();
}

void NeonButton::focusOutEvent(QFocusEvent* event) {
    // When only the window loses activation or a popup opens, ring_ stays, so focusInEvent can
    // bring the ring back unchanged.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) ring_ = false;
    QWidget::focusOutEvent(event);
    update();
}

// The label changes before the event goes out, since a listener reads the new name through
// caption(). The same text again is neither repainted nor spoken.
void NeonButton::set_text(const QString& text) {
    if (text == _label.text) return;
    _label.text = text;
    update();
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    announce(this, text);
}

void NeonButton::set_enabled(bool enabled) {
    const bool changed = enabled != _enabled;
    _enabled = enabled;
    _label.colour = enabled ? ACTION_TEXT : DISABLED_TEXT;
    recolour(enabled ? _fill : DISABLED_FILL);
    if (!changed) return;
    // Tab passes over a disabled button; one that has the focus keeps it, so Enter does nothing until it is enabled
    // again.
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    // The event says which states changed, not their new values; a listener gets those from
    // state(), so _enabled is already set by now.
    QAccessible::State states;
    states.disabled = true;
    QAccessibleStateChangeEvent event(this, states);
    QAccessible::updateAccessibility(&event);
}

void NeonButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The corners outside the rounded shape show this ground, so it should match what lies behind
    // the button.
    painter.fillRect(rect(), bg_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_shape.outline, 1));
    painter.setBrush(_shape.fill);
    painter.drawPath(_shape.path);
    painter.setPen(_label.colour);
    painter.setFont(_label.font);
    // Centred on (width // 2, height // 2), as the shape is.
    const QPoint centre(width() / 2, height() / 2);
    // A box twice the button's size keeps a caption that is wider than the button centred, cut
    // equally on both sides.
    QRect box(0, 0, width() * 2, height() * 2);
    box.moveCenter(centre);
    painter.drawText(box, Qt::AlignCenter, _label.text);
    if (focus_ring_shown()) {
        painter.setPen(QPen(_label.colour, std::max(1.0, 1.5 * SCALE)));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(ring_path_);
    }
}

// ---- ProgressBar ----------------------------------------------------------------

ProgressBar::ProgressBar(QWidget* master, int width, int height, QColor bg)
    : QWidget(master), bw(width), bh(height > 0 ? height : s(8)), bg_(std::move(bg)) {
    install_accessibility();
    setFocusPolicy(Qt::NoFocus);
    track_ = rounded_rect(0, 0, bw, bh, bh / 2.0);
    set(0);
}

void ProgressBar::set(double value) {
    const double v = std::clamp(value, 0.0, 1.0);
    // Compared in whole per cents, so a step from 0.501 to 0.504 repaints the bar without an event
    // to the screen reader.
    const bool changed = ProgressBarAccessible::percent(v) != ProgressBarAccessible::percent(_value);
    _value = v;
    if (changed) {
        QAccessibleValueChangeEvent event(this, ProgressBarAccessible::percent(v));
        QAccessible::updateAccessibility(&event);
    }
    // A bar narrower than its height could not have round ends. At 768 × 8, 0.005 would be 3.84
    // wide and is drawn 8 wide; 0.5 gives 384.
    const double w = v > 0 ? std::max<double>(bh, v * bw) : 0;
    if (w <= 0) {
        // Two points are too few for smoothed(), so paintEvent draws the bare track.
        _bar = {QPointF(0, 0), QPointF(0, 0)};
    } else {
        const auto points = rounded_rect_points(0, 0, w, bh, bh / 2.0);
        _bar.assign(points.begin(), points.end());
    }
    update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), bg_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(TRACK);
    painter.drawPath(track_);
    painter.setBrush(qcolour(Colour::ACCENT));
    painter.drawPath(smoothed(_bar));
}

}  // namespace tarvex::ui
