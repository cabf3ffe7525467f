#pragma once
// The program's one window: undecorated, with its own title bar, a header
// with the glowing logo, the body with the folder, the action button, the
// status line, the progress bar and the log, and the branded footer.

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTextEdit>
#include <QWidget>

#include <functional>

#include "drawn_widgets.h"
#include "pack_layout.h"

namespace tarvex::ui {

// What the window's controls do; the application supplies them.
struct WindowActions {
    std::function<void()> on_close;
    std::function<void()> browse;
    std::function<void()> start;
    std::function<void()> copy_log;
    std::function<void(const QString& url)> open_url;
};

// The log view: read-only, word-wrapped, no scroll bar, eight lines high.
class LogView : public QTextEdit {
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

// Where the window goes on a screen: centred, s(20) above the middle, never above the top.
QPoint center_position(QSize screen, int W, int H);

class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow();

    void set_actions(WindowActions actions) { actions_ = std::move(actions); }

    void _build_window();
    // `data_path` is the data folder, or empty when none is known.
    void _build_ui(const QString& data_path);
    void _center();
    void _appwindow_fix();
    void _minimize();
    void _drag_start(QPoint global);
    void _drag_move(QPoint global);

    // The path label's text.
    void set_path_var(const QString& text);
    QString path_var() const { return path_lbl->full_text(); }
    void set_label_colour(QLabel* label, QColor fg);

    void show_error_bar();
    void hide_error_bar();
    bool error_bar_shown() const { return !errbar->isHidden(); }

    int W = 0, H = 0;
    QPixmap icon_img, tb_icon, logo_img;
    QWidget* titlebar = nullptr;
    QWidget* header = nullptr;
    QWidget* body = nullptr;
    QWidget* footer = nullptr;
    QLabel* title_lbl = nullptr;
    TitleControl* close_ctl = nullptr;
    TitleControl* min_ctl = nullptr;
    PathLabel* path_lbl = nullptr;
    NeonButton* change_btn = nullptr;
    NeonButton* btn = nullptr;
    QLabel* status = nullptr;
    ProgressBar* progress = nullptr;
    Frame* errslot = nullptr;
    Frame* errbar = nullptr;
    QLabel* errlbl = nullptr;
    NeonButton* errbar_btn = nullptr;
    Frame* log_box = nullptr;
    NeonButton* copy_btn = nullptr;
    LogView* log = nullptr;
    NeonButton* discord_btn = nullptr;
    NeonButton* website_btn = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_titlebar(Frame* parent);
    void _build_header(Frame* parent);
    void _build_footer(Frame* parent);
    void _build_body(Frame* parent);
    void act(const std::function<void()>& action) const {
        if (action) action();
    }
    void open(std::string_view url) const;

    WindowActions actions_;
    int _dx = 0, _dy = 0;
};

// A label with its own ground and text colour. Its text is shown as written,
// never read as markup: labels show paths and the system's own texts.
QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, QColor bg, QColor fg);
void style_label(QLabel* label, const QFont& font, QColor bg, QColor fg);

}  // namespace tarvex::ui
