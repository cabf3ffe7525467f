#pragma once
// The program's own push button and progress bar: rounded shapes painted by
// hand, with a hover colour and a disabled look, instead of native controls.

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

// How a button looks: the defaults are the action button's.
struct ButtonLook {
    QColor fill = qcolour(Colour::ACCENT);
    QColor fill_hover = qcolour("#3EE3F8");
    QColor fg = qcolour("#04121A");
    QFont font = make_font(Family::semibold, 12);
    QColor outline;  // invalid: the fill colour
    QColor bg = qcolour(Colour::PANEL);
};

class NeonButton : public QWidget {
    Q_OBJECT
public:
    using Look = ButtonLook;

    NeonButton(QWidget* master, const QString& text, std::function<void()> command, int width, int height,
               Look look = {});

    void set_text(const QString& text);
    void set_enabled(bool enabled);

    bool enabled() const { return _enabled; }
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
};

class ProgressBar : public QWidget {
    Q_OBJECT
public:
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
