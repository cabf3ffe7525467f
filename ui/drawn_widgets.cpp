#include "drawn_widgets.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace tarvex::ui {

namespace {
const QColor DISABLED_FILL("#1B2740");
const QColor DISABLED_TEXT("#54637C");
const QColor ENABLED_TEXT("#04121A");
const QColor TRACK("#152238");
}  // namespace

std::array<QPointF, 12> rounded_rect_points(double x1, double y1, double x2, double y2, double r) {
    return {QPointF(x1 + r, y1), QPointF(x2 - r, y1), QPointF(x2, y1),     QPointF(x2, y1 + r),
            QPointF(x2, y2 - r), QPointF(x2, y2),     QPointF(x2 - r, y2), QPointF(x1 + r, y2),
            QPointF(x1, y2),     QPointF(x1, y2 - r), QPointF(x1, y1 + r), QPointF(x1, y1)};
}

QPainterPath smoothed(const std::vector<QPointF>& p) {
    QPainterPath path;
    const std::size_t n = p.size();
    if (n < 3) return path;
    const auto mid = [](QPointF a, QPointF b) { return (a + b) / 2; };
    path.moveTo(mid(p[n - 1], p[0]));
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
    setFixedSize(width, height);
    setFocusPolicy(Qt::NoFocus);
    const int r = std::min(height / 2, s(14));
    _shape = {rounded_rect(1, 1, width - 1, height - 1, r), look.fill,
              look.outline.isValid() ? look.outline : look.fill};
    _label = {text, look.fg, look.font};
}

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
    unsetCursor();
}

void NeonButton::_on_click() {
    if (_enabled && _cmd) _cmd();
}

void NeonButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _on_click();
}

void NeonButton::set_text(const QString& text) {
    _label.text = text;
    update();
}

void NeonButton::set_enabled(bool enabled) {
    _enabled = enabled;
    _label.colour = enabled ? ENABLED_TEXT : DISABLED_TEXT;
    recolour(enabled ? _fill : DISABLED_FILL);
}

void NeonButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), bg_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_shape.outline, 1));
    painter.setBrush(_shape.fill);
    painter.drawPath(_shape.path);
    painter.setPen(_label.colour);
    painter.setFont(_label.font);
    // Centred on (width // 2, height // 2), as the shape is.
    const QPoint centre(width() / 2, height() / 2);
    QRect box(0, 0, width() * 2, height() * 2);
    box.moveCenter(centre);
    painter.drawText(box, Qt::AlignCenter, _label.text);
}

// ---- ProgressBar ----------------------------------------------------------------

ProgressBar::ProgressBar(QWidget* master, int width, int height, QColor bg)
    : QWidget(master), bw(width), bh(height > 0 ? height : s(8)), bg_(std::move(bg)) {
    setFocusPolicy(Qt::NoFocus);
    track_ = rounded_rect(0, 0, bw, bh, bh / 2.0);
    set(0);
}

void ProgressBar::set(double value) {
    const double v = std::clamp(value, 0.0, 1.0);
    _value = v;
    const double w = v > 0 ? std::max<double>(bh, v * bw) : 0;
    if (w <= 0) {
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
