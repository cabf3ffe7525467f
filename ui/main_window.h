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

// Where the window goes on a screen: centred, s(20) above the middle, never above the top.
QPoint center_position(QSize screen, int W, int H);

// The window's widgets carry object names (the names of the members below,
// and "titlebar", "header", "body", "footer", "errslot", "log_box",
// "title_lbl", "close_ctl", "min_ctl"), by which tests and tools find them;
// the application changes them only through the calls here.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow();

    // Builds the whole window at the scale in force, for the data folder
    // (empty when none is known), centres it on its screen and shows it with
    // the keyboard focus on what Enter should do first: start a run, or,
    // without a folder, choose one. The controls call `actions`.
    void build(WindowActions actions, const QString& data_path);

    // The status line's text, in the colour of its tone.
    void set_status(const QString& text, LogTag tone);
    void set_progress(double fraction);
    // A run is on: the action button waits, captioned "SE CURATA..."; once it
    // is over, "CURATA DIN NOU".
    void set_busy(bool busy);
    // Whether the action button answers: not while no folder is known, nor
    // while the size preview measures.
    void set_action_enabled(bool enabled);
    void show_error_bar();
    void hide_error_bar();
    // Appends one line of the log, coloured by its tag, and shows the log's end.
    void append_log(const QString& line, LogTag tag);
    // The data folder as shown, or empty while none is known.
    void set_data_folder(const QString& path);
    // What became of a copy of the report: the copy button says so, and a
    // success goes back to its caption after a moment.
    void show_copy_result(bool copied);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_window();
    void _build_ui(const QString& data_path);
    void _build_titlebar(Frame* parent);
    void _build_header(Frame* parent);
    void _build_footer(Frame* parent);
    void _build_body(Frame* parent);
    void _center();
    void _appwindow_fix();
    void _minimize();
    void _drag_start(QPoint global);
    void _drag_move(QPoint global);
    void set_path_var(const QString& text) { path_lbl->set_full_text(text); }
    void act(const std::function<void()>& action) const {
        if (action) action();
    }
    void open(std::string_view url) const;

    WindowActions actions_;
    int W = 0, H = 0;
    int _dx = 0, _dy = 0;
    QPixmap icon_img, tb_icon, logo_img;
    PathLabel* path_lbl = nullptr;
    NeonButton* btn = nullptr;
    QLabel* status = nullptr;
    ProgressBar* progress = nullptr;
    Frame* errbar = nullptr;
    QLabel* errlbl = nullptr;
    NeonButton* change_btn = nullptr;
    NeonButton* copy_btn = nullptr;
    LogView* log = nullptr;
    NeonButton* errbar_btn = nullptr;
    NeonButton* website_btn = nullptr;
    NeonButton* discord_btn = nullptr;
};

}  // namespace tarvex::ui
