#pragma once
// The small widgets of the main window: the log view, the title bar's two
// controls, the data folder's path label and the header's divider.

#include <QLabel>
#include <QMouseEvent>
#include <QTextEdit>
#include <QWidget>

#include <functional>

#include "drawn_widgets.h"

namespace tarvex::ui {

// The log view: read-only, word-wrapped, no scroll bar, eight lines high.
class LogView : public QTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent);
    QSize sizeHint() const override;

    // Shows the last logged line at the bottom, with the top line whole
    // (not the empty line after the last line feed).
    void scroll_to_end();
    // Where the view scrolls to for that.
    int end_position() const;

protected:
    // A view that showed its last line still does after it shrinks (when the error bar appears).
    void resizeEvent(QResizeEvent* event) override;

private:
    int end_shown_ = 0;
};

// A text label of the title bar that lights up under the pointer and acts on a press.
// A screen reader finds it as a push button called `name`; the keyboard
// reaches neither control (Escape closes the window).
class TitleControl : public QLabel, public Pressable {
    Q_OBJECT
public:
    TitleControl(QWidget* parent, const QString& glyph, const QString& name, QColor hover_bg, QColor hover_fg,
                 std::function<void()> action);

    void press() override {
        if (action_) action_();
    }
    QString caption() const override { return text(); }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Kept here: a motion after a press on a control must not reach the title bar and drag.
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }

private:
    void colour(QColor bg, QColor fg);
    QColor hover_bg_, hover_fg_;
    std::function<void()> action_;
};

// The data folder's path on one line: as wide as the row leaves it, with a
// path too long for it shortened in the middle ("C:\Users\…\FiveM.app\data")
// and the whole path as its tooltip. It asks for no width of its own, so the
// button beside it always keeps its size.
class PathLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void set_full_text(const QString& text);
    const QString& full_text() const { return full_; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

// A thin line of the header: a canvas holding one rectangle wider than any window.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {}
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace tarvex::ui
