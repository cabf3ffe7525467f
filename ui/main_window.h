#pragma once
// The program's one window: undecorated, with its own title bar, a header
// with the glowing logo, the body with the folder, the action button, the
// status line, the progress bar and the log, and the branded footer.

#include <QLabel>
#include <QWidget>

#include <functional>

#include "drawn_widgets.h"
#include "pack_layout.h"
#include "window_widgets.h"

namespace tarvex::ui {

// What the window's controls do; the application supplies them.
struct WindowActions {
    std::function<void()> on_close;
    std::function<void()> browse;
    std::function<void()> start;
    std::function<void()> copy_log;
    std::function<void(const QString& url)> open_url;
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
    // is over, "CURATA DIN NOU", or, when the run attempted nothing (it was
    // refused before it began), the caption the button had before the press.
    void set_busy(bool busy, bool attempted = true);
    // Whether the action button answers: not while no folder is known, nor
    // while the size preview measures.
    void set_action_enabled(bool enabled);
    void show_error_bar();
    void hide_error_bar();
    // Appends one line of the log, coloured by its tag, and shows the log's end.
    void append_log(const QString& line, LogTag tag);
    // The data folder as shown, or empty once none was found.
    void set_data_folder(const QString& path);
    // While nothing is known of the data folder yet (discovery still looks),
    // the path row says what the program does, in the muted colour.
    void set_data_folder_pending(const QString& doing);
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
    void _build_path_row(Frame* body);
    void _build_action_area(Frame* body);
    void _build_log_area(Frame* body);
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
    PathLabel* path_lbl = nullptr;
    NeonButton* btn = nullptr;
    QString caption_before_run_;  // the action button's, for a run that attempts nothing
    QLabel* status = nullptr;
    ProgressBar* progress = nullptr;
    Frame* errbar = nullptr;
    QLabel* errlbl = nullptr;
    NeonButton* change_btn_ = nullptr;
    NeonButton* copy_btn = nullptr;
    LogView* log = nullptr;
    NeonButton* errbar_btn_ = nullptr;
    NeonButton* website_btn_ = nullptr;
    NeonButton* discord_btn_ = nullptr;
};

}  // namespace tarvex::ui
