#pragma once
// The program's own push button and progress bar: rounded shapes painted by
// hand, with a hover colour and a disabled look, instead of native controls.
// Being drawn, they tell assistive technology (a screen reader) themselves
// what they are: Qt asks the factory installed here for their interfaces.

#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

#include "theme.h"

namespace tarvex::ui {

// The 12 control points of a rectangle from (x1, y1) to (x2, y2) with corner
// parameter r, clockwise from the top edge.
std::array<QPointF, 12> rounded_rect_points(double x1, double y1, double x2, double y2, double r);

// The smoothed closed outline through control points: one quadratic arc per
// point, from the middle of the side before it to the middle of the side
// after it, with the point as control vertex.
QPainterPath smoothed(const std::vector<QPointF>& points);

// A rounded rectangle as drawn: the smoothed outline of its 12 control points.
QPainterPath rounded_rect(double x1, double y1, double x2, double y2, double r);

// The action button's own colours: a lighter cyan under the pointer, and
// its dark caption, which any button takes back when it is enabled again.
inline constexpr QColor ACTION_HOVER = rgb(0x3EE3F8);
inline constexpr QColor ACTION_TEXT = rgb(0x04121A);

// How a button looks: the defaults are the action button's.
struct ButtonLook {
    QColor fill = qcolour(Colour::ACCENT);
    QColor fill_hover = ACTION_HOVER;
    QColor fg = ACTION_TEXT;
    QFont font = make_font(Family::semibold, 12);
    QColor outline;  // invalid: the fill colour
    QColor bg = qcolour(Colour::PANEL);
};

// A widget that acts on a press, as a screen reader sees it: a push button
// named by its caption, pressed through the accessibility interfaces as by a click.
class Pressable {
public:
    virtual ~Pressable() = default;
    virtual void press() = 0;
    virtual bool pressable() const { return true; }
    // The name when the widget has no accessible name of its own.
    virtual QString caption() const = 0;
};

// Makes Qt's accessibility interfaces describe the drawn widgets and the
// widgets given a role by set_accessible_role; done once, by the first of them.
void install_accessibility();

// Gives a plain widget (a frame, say) a role of its own for assistive
// technology; its name is its accessible name.
void set_accessible_role(QWidget* widget, QAccessible::Role role);

// Tells assistive technology that `source` now shows `text`, so that a screen
// reader speaks it even while the focus is elsewhere (a status line, a caption
// that changes after a press).
void announce(QWidget* source, const QString& text);

// The action button, "Schimba", "Copiaza jurnalul" and the link buttons take
// the keyboard focus (Tab, or a click) and act on Space and Enter as on a
// click. The focus ring is drawn only while the focus came from the keyboard,
// so a player who uses the mouse sees the buttons as they always were.
class NeonButton : public QWidget, public Pressable {
    Q_OBJECT
public:
    using Look = ButtonLook;
    // Every button while disabled, whatever its look.
    static constexpr QColor DISABLED_FILL = rgb(0x1B2740);
    static constexpr QColor DISABLED_TEXT = rgb(0x54637C);

    NeonButton(QWidget* master, const QString& text, std::function<void()> command, int width, int height,
               Look look = {});

    void set_text(const QString& text);
    void set_enabled(bool enabled);

    void press() override { _on_click(); }
    bool pressable() const override { return _enabled; }
    QString caption() const override { return text(); }

    bool enabled() const { return _enabled; }
    // Whether the focus ring shows now.
    bool focus_ring_shown() const { return hasFocus() && ring_; }
    QString text() const { return _label.text; }
    QColor shape_fill() const { return _shape.fill; }
    QColor shape_outline() const { return _shape.outline; }
    QColor caption_colour() const { return _label.colour; }
    const QPainterPath& shape() const { return _shape.path; }

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { _on_enter(); }
    void leaveEvent(QEvent*) override { _on_leave(); }
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _on_enter();
    void _on_leave();
    void _on_click();
    void recolour(const QColor& fill);

    struct Shape {
        QPainterPath path;
        QColor fill;
        QColor outline;
    };
    struct Label {
        QString text;
        QColor colour;
        QFont font;
    };

    std::function<void()> _cmd;
    QColor _fill;
    QColor _hover;
    bool _enabled = true;
    Shape _shape;
    Label _label;
    QColor bg_;
    QPainterPath ring_path_;
    // The focus came from the keyboard: the ring shows while the button has the focus.
    bool ring_ = false;
};

class ProgressBar : public QWidget {
    Q_OBJECT
public:
    // The track that the bar fills, a shade lighter than the window's ground.
    static constexpr QColor TRACK = rgb(0x152238);

    ProgressBar(QWidget* master, int width, int height = 0, QColor bg = qcolour(Colour::PANEL));

    // Shows `value` of the bar, clamped to 0..1; never narrower than it is high.
    void set(double value);

    double value() const { return _value; }
    // The bar's current control points: 12, or 2 when nothing shows.
    const std::vector<QPointF>& bar_points() const { return _bar; }

    const int bw;
    const int bh;

    QSize sizeHint() const override { return {bw, bh}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double _value = 0.0;
    std::vector<QPointF> _bar;
    QPainterPath track_;
    QColor bg_;
};

}  // namespace tarvex::ui
