#include "tarvex_cleaner.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QClipboard>
#include <QCompleter>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QScreen>
#include <QShortcut>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "branding.h"
#include "fs_ops.h"
#include "native_window.h"
#include "os.h"
#include "paths.h"
#include "qstring.h"
#include "text.h"
#include "theme.h"

namespace tarvex {
namespace {

constexpr int POLL_MS = 60;
// How long the window waits for discovery before it shows without the folder.
constexpr auto DISCOVERY_WAIT = std::chrono::milliseconds(250);

constexpr const char* BUILD_FORM = RELEASE_EXE ? "EXE" : "sursa";

using ui::qs;

// Whether a chosen folder looks like FiveM's data folder.
bool looks_like_data_folder(const std::string& folder) {
    if (!names_existing_directory(folder)) return false;
    const auto cut = folder.find_last_of(IS_WINDOWS ? "\\/" : "/");
    const std::string last = cut == std::string::npos ? folder : folder.substr(cut + 1);
    if (ascii_lower(last) == "data") return true;
    for (std::string_view name : CACHE_FOLDERS)
        if (names_existing_directory(join_path(folder, {name}))) return true;
    return false;
}

// "  • cache              4.5 MB", or "lipseste (ok)" for a folder that is not there.
QString preview_line(std::string_view name, std::optional<std::uint64_t> size) {
    char line[128];
    if (size)
        std::snprintf(line, sizeof line, "  • %-18s %s", std::string(name).c_str(), human(*size).c_str());
    else
        std::snprintf(line, sizeof line, "  • %-18s lipseste (ok)", std::string(name).c_str());
    return QString::fromUtf8(line);
}

}  // namespace

// A path's native form is UTF-16 on Windows and bytes on POSIX, which Qt
// decodes and encodes with the locale's codec, so that names that are not
// text come back unchanged.
QString shown_path(const std::filesystem::path& path) {
    if constexpr (IS_WINDOWS)
        return QString::fromStdWString(path.wstring());
    else
        return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

std::filesystem::path chosen_path(const QString& folder) {
    if constexpr (IS_WINDOWS)
        return std::filesystem::path(QDir::toNativeSeparators(folder).toStdWString());
    else
        return std::filesystem::path(QFile::encodeName(folder).toStdString());
}

AppServices AppServices::system() {
    AppServices services;
    services.choose_folder = [](QWidget* parent, const QString& title, const QString& start) {
        // Windows' own chooser.
        if constexpr (IS_WINDOWS) return QFileDialog::getExistingDirectory(parent, title, start);
        // Qt's chooser reads the folders it shows on a thread of its own, and
        // waits for that thread when it is destroyed: a folder on a file system
        // that stopped answering would hold the window for good. So one
        // chooser serves the program's life and is never destroyed (nor given
        // the window as parent, which would destroy it on closing).
        static QFileDialog* chooser = nullptr;
        if (!chooser) {
            chooser = new QFileDialog();
            chooser->setFileMode(QFileDialog::Directory);
            chooser->setOption(QFileDialog::ShowDirsOnly);
            chooser->setWindowModality(Qt::ApplicationModal);
        }
        chooser->setWindowTitle(title);
        chooser->setDirectory(start);
        chooser->selectFile(QString());
        chooser->winId();
        if (parent && parent->windowHandle()) chooser->windowHandle()->setTransientParent(parent->windowHandle());
        if (parent) chooser->move(parent->geometry().center() - chooser->rect().center());
        const int answer = chooser->exec();
        // A list of completions still open would stay on the screen, and take the keys.
        for (QCompleter* completer : chooser->findChildren<QCompleter*>()) completer->popup()->hide();
        if (answer != QDialog::Accepted) return QString();
        return chooser->selectedFiles().value(0);
    };
    services.open_url = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    services.measure_dpi = [](QWidget* window) -> std::optional<double> {
        const QScreen* screen = window->screen();
        if (!screen) return std::nullopt;
        // The DPI the system asks programs to draw at: on Windows the monitor's
        // scaling, seen by a DPI-aware process; on X11 the desktop's Xft.dpi.
        return screen->logicalDotsPerInch();
    };
    return services;
}

SystemDescription describe_system() {
    return {QSysInfo::prettyProductName() + ", " + QSysInfo::kernelType() + " " + QSysInfo::kernelVersion(),
            qs(native::machine_type())};
}

TarvexCleaner::TarvexCleaner(ui::MainWindow* root_window, AppServices services)
    : root(root_window), services_(std::move(services)) {
    root->hide();
    try {
        const auto dpi = services_.measure_dpi ? services_.measure_dpi(root) : std::nullopt;
        ui::apply_scale(ui::derive_scale(dpi, {1.0, ui::POINT_SCALING}));
    } catch (...) {
        ui::apply_scale({1.0, ui::POINT_SCALING});
    }
    system_ = describe_system();
    // Discovery reads the disk, where a folder on a file system that stopped
    // answering would hold it for good: it runs on a thread of its own. The
    // window waits for it a moment, which is all a usual start takes, so that
    // the window shows the folder from its first frame.
    start_discovery();
    if (discovery_.wait_for(DISCOVERY_WAIT) == std::future_status::ready) take_found(discovery_.get());
    // The size preview waits for the window's first frame, seen here.
    root->installEventFilter(this);
    root->build({[this] { _on_close(); }, [this] { _browse(); }, [this] { _start(); }, [this] { _copy_log(); },
                 services_.open_url},
                data_path ? shown_path(data_path->path) : QString());
    QTimer::singleShot(POLL_MS, this, &TarvexCleaner::_poll_queue);
    _boot_messages();
}

// A preview still measuring stops at its next step; nothing waits for it.
TarvexCleaner::~TarvexCleaner() { preview_stop_.request_stop(); }

void TarvexCleaner::start_background(std::function<void()> task) {
    ++background_->running;
    try {
        services_.start_thread([background = background_, task = std::move(task)] {
            task();
            --background->running;
        });
    } catch (...) {
        --background_->running;
        throw;
    }
}

void TarvexCleaner::start_discovery() {
    discovering_ = true;
    auto answer = std::make_shared<std::promise<std::optional<FoundFolder>>>();
    discovery_ = answer->get_future();
    auto find = [find_data = services_.find_data]() -> std::optional<FoundFolder> {
        try {
            if (auto found = find_data())
                return FoundFolder{KnownFolder::now(found->path, found->levels), std::move(found->method)};
        } catch (...) {
        }
        return std::nullopt;
    };
    try {
        start_background([answer, find] { answer->set_value(find()); });
    } catch (...) {
        // No thread to be had: found here, as the window waits.
        answer->set_value(find());
    }
}

void TarvexCleaner::take_found(std::optional<FoundFolder> found) {
    discovering_ = false;
    discovery_ = {};
    if (!found) return;
    data_path = std::move(found->folder);
    detect_method = qs(found->method);
}

void TarvexCleaner::route_closing() {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), root);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &TarvexCleaner::_on_close);
}

void TarvexCleaner::_boot_messages() {
    _log("Tarvex RPG Cache Cleaner v" + qs(APP_VERSION), LogTag::accent);
    _log("Windows: " + system_.os + "  |  " + system_.machine, LogTag::muted);
    if (discovering_) {
        // The rest follows once discovery answers; meanwhile a folder can be chosen.
        const QString looking = QStringLiteral("Caut folderul FiveM...");
        root->set_action_enabled(false);
        root->set_status(looking, LogTag::muted);
        root->set_data_folder_pending(looking);
        return;
    }
    found_messages();
}

void TarvexCleaner::found_messages() {
    if (data_path) {
        _log("Folder FiveM detectat (" + detect_method.value_or(QString()) + "):", LogTag::muted);
        _log("  " + shown_path(data_path->path), LogTag::info);
        _preview_sizes();
    } else {
        _log(QStringLiteral("Nu am gasit instalarea de FiveM automat."), LogTag::warn);
        _log(QStringLiteral("Apasa \"Schimba\" si alege folderul FiveM.app\\data manual."), LogTag::warn);
        root->set_data_folder(QString());
        root->set_action_enabled(false);
        root->set_status(QStringLiteral("Selecteaza manual folderul FiveM."), LogTag::warn);
    }
}

// Discovery answered after the window showed.
void TarvexCleaner::discovery_answered() {
    std::optional<FoundFolder> found;
    try {
        found = discovery_.get();
    } catch (...) {
    }
    take_found(std::move(found));
    if (data_path) root->set_data_folder(shown_path(data_path->path));
    found_messages();
}

void TarvexCleaner::_preview_sizes() {
    // Measured off the GUI thread, so that the window paints, moves and closes
    // while a large cache is read from a cold disk, or from a file system that
    // never answers. The action button waits for the result, so that a press
    // acts on a figure the player has seen. A preview of the folder chosen
    // before is given up: it stops at its next step, and its lines are dropped.
    preview_stop_.request_stop();
    ++preview_number_;
    measuring_ = true;
    root->set_action_enabled(false);
    root->set_status(QStringLiteral("Masor dimensiunea cache-ului..."), LogTag::muted);
    // At start-up the walk waits for the window's first frame, which it would
    // otherwise slow down, its threads taking every core.
    if (first_frame_shown_)
        start_measuring();
    else
        measure_after_first_frame_ = true;
}

bool TarvexCleaner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root && event->type() == QEvent::Paint && !first_frame_shown_) {
        first_frame_shown_ = true;
        root->removeEventFilter(this);
        // The frame reaches the screen once this paint is done: the next turn of the loop.
        QTimer::singleShot(0, this, [this] {
            if (measure_after_first_frame_ && !closed_) start_measuring();
            measure_after_first_frame_ = false;
        });
    }
    return QObject::eventFilter(watched, event);
}

void TarvexCleaner::start_measuring() {
    preview_stop_ = std::stop_source();
    // Shares only the channel with the window: nothing waits for this thread,
    // which may outlive the window, held in the kernel by a file system.
    auto work = [background = background_, measure = services_.measure, folder = data_path->path,
                 number = preview_number_, stop = preview_stop_.get_token()] {
        std::uint64_t total = 0;
        int found = 0;
        for (std::string_view name : CACHE_FOLDERS) {
            const std::filesystem::path path = folder / path_from_text(name);
            std::optional<std::uint64_t> size;
            if (is_existing_directory(path)) {
                ++found;
                try {
                    size = measure(path, stop);
                } catch (...) {
                    size = 0;
                }
                total = add_sizes(total, *size);
            }
            // Given up: the window has no use for the rest.
            if (stop.stop_requested()) return;
            background->preview.put(PreviewLine{number, preview_line(name, size)});
        }
        background->preview.put(PreviewResult{number, found, total});
    };
    try {
        start_background(work);
    } catch (...) {
        // No thread to be had: measured here, as the window waits.
        work();
    }
}

void TarvexCleaner::apply(const PreviewRecord& record) {
    struct {
        TarvexCleaner& app;
        // Only the preview in force counts; it ends with its result.
        bool current(std::uint64_t number) const { return app.measuring_ && number == app.preview_number_; }
        void operator()(const PreviewLine& r) {
            if (current(r.preview)) app.preview_measured(r.line);
        }
        void operator()(const PreviewResult& r) {
            if (current(r.preview)) app.preview_done(r.found, r.total);
        }
    } visitor{*this};
    std::visit(visitor, record);
}

void TarvexCleaner::preview_measured(const QString& line) { _log(line, LogTag::muted); }

void TarvexCleaner::preview_done(int found, std::uint64_t total) {
    if (found != 0)
        root->set_status("Se pot elibera aproximativ " + qs(human(total)) + ".", LogTag::accent);
    else
        root->set_status(QStringLiteral("Cache-ul este deja curat."), LogTag::ok);
    measuring_ = false;
    root->set_action_enabled(true);
}

void TarvexCleaner::_browse() {
    // Open while discovery or the preview still reads the disk: a file system
    // that never answers must not keep the player from choosing another folder.
    if (busy) return;
    QString start = QStringLiteral("/");
    if (data_path)
        start = shown_path(data_path->path);
    else if (const auto local = environment("LOCALAPPDATA"))
        start = qs(*local);
    const QString chosen = services_.choose_folder(root, QStringLiteral("Alege folderul FiveM.app\\data"), start);
    if (chosen.isEmpty()) return;

    // Worked on as the engine's text of the path, which keeps every byte of the name.
    const std::string folder = normalise_path(path_text(chosen_path(chosen)));
    const std::string candidates[] = {folder, join_path(folder, {"data"}), join_path(folder, {"FiveM.app", "data"})};
    const auto accepted = std::find_if(std::begin(candidates), std::end(candidates), looks_like_data_folder);
    if (accepted == std::end(candidates)) {
        _log("Folderul ales nu pare sa fie FiveM.app\\data: " + shown_path(path_from_text(folder)), LogTag::warn);
        return;
    }
    // Discovery, should it still be looking, is given up: the player's choice comes first.
    if (discovering_) take_found(std::nullopt);
    data_path = KnownFolder::now(path_from_text(*accepted));
    services_.save(*accepted);
    root->set_data_folder(shown_path(data_path->path));
    root->set_action_enabled(true);
    _log(QStringLiteral("Folder setat manual:"), LogTag::muted);
    _log("  " + shown_path(data_path->path), LogTag::info);
    _preview_sizes();
}

void TarvexCleaner::_worker(const AppServices::Run& run, const KnownFolder& data,
                            std::shared_ptr<WorkerChannel> queue) {
    run(data, [queue = std::move(queue)](WorkerMessage message) { _post(*queue, std::move(message)); });
}

void TarvexCleaner::_start() {
    if (busy || measuring_ || !data_path) return;
    busy = true;
    progress_at_ = services_.now();
    walk_activity_seen_ = walk_activity();
    root->hide_error_bar();
    root->set_busy(true);
    root->set_progress(0.02);
    // A background thread, counted as discovery's and the preview's: nothing
    // waits for it, and it shares only the channel.
    try {
        start_background([run = services_.run, data = *data_path, queue = queue] { _worker(run, data, queue); });
    } catch (...) {
        // No thread to be had (a limit on the user's processes): the run is
        // refused, ends as any run does, and the window goes on as before.
        const WorkerMessage refusal[] = {
            msg::Log{"Nu pot porni curatarea: sistemul nu mai permite programului un fir de executie nou.",
                     LogTag::err},
            msg::Log{"Inchide cateva programe si apasa din nou.", LogTag::warn},
            msg::Status{"Curatarea nu a pornit — vezi jurnalul.", LogTag::err},
            msg::Prog{0},
            msg::Error{},
            msg::Done{.attempted = false},
        };
        for (const WorkerMessage& message : refusal) apply(message);
    }
}

void TarvexCleaner::_on_close() {
    if (busy) {
        note_progress(false);
        if (services_.now() - progress_at_ <= RUN_STALL_LIMIT) {
            root->set_status(QStringLiteral("Asteapta, curatarea e in curs..."), LogTag::warn);
            return;
        }
        // The run has shown no progress for longer than a working one ever
        // does: a file system holds it, maybe for good, and the program must
        // still be able to end. Leaving it is safe: what it deleted stays
        // deleted, it writes nothing that could be left half-written, and its
        // lock goes with the process. Its thread holds nothing of the window,
        // and main ends the process without it.
        _log(QStringLiteral(
                 "Curatarea nu mai avanseaza (un folder nu raspunde); am renuntat la ea si inchid programul."),
             LogTag::warn);
    }
    closed_ = true;
    // A preview still measuring stops at its next step; nothing waits for it
    // (main ends the program without it).
    preview_stop_.request_stop();
    root->hide();
    QCoreApplication::quit();
}

void TarvexCleaner::apply(const WorkerMessage& message) {
    struct {
        TarvexCleaner& app;
        void operator()(const msg::Log& m) { app._log(QString::fromStdString(m.text), m.tag); }
        void operator()(const msg::Status& m) { app.root->set_status(QString::fromStdString(m.text), m.tag); }
        void operator()(const msg::Prog& m) { app.root->set_progress(m.fraction); }
        void operator()(const msg::Error&) { app.root->show_error_bar(); }
        void operator()(const msg::Done& m) {
            app.busy = false;
            app.root->set_busy(false, m.attempted);
        }
    } visitor{*this};
    std::visit(visitor, message);
}

void TarvexCleaner::note_progress(bool record_applied) {
    const std::uint64_t activity = walk_activity();
    if (record_applied || activity != walk_activity_seen_) progress_at_ = services_.now();
    walk_activity_seen_ = activity;
}

void TarvexCleaner::_poll_queue() {
    bool applied = false;
    while (auto message = queue->take()) {
        applied = true;
        // One record that cannot be shown must not hold back the rest, least of all "done".
        try {
            apply(*message);
        } catch (...) {
        }
    }
    if (busy) note_progress(applied);
    if (discovering_ && discovery_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) discovery_answered();
    while (auto record = background_->preview.take()) {
        try {
            apply(*record);
        } catch (...) {
        }
    }
    QTimer::singleShot(POLL_MS, this, &TarvexCleaner::_poll_queue);
}

void TarvexCleaner::_log(const QString& text, LogTag tag) {
    // Written as in the C locale, whatever the desktop's, as every number the program writes.
    const QString stamp = QLocale::c().toString(QTime::currentTime(), u"HH:mm:ss");
    const QString line = text.isEmpty() ? QString() : "[" + stamp + "] " + text;
    log_lines.append(line);
    root->append_log(line, tag);
}

QString TarvexCleaner::report() const {
    QStringList lines = {
        "=== TARVEX RPG CACHE CLEANER v" + qs(APP_VERSION) + " ===",
        "Data: " + QLocale::c().toString(QDateTime::currentDateTime(), u"dd.MM.yyyy HH:mm:ss"),
        "Sistem: " + system_.os + " (" + system_.machine + ")",
        QStringLiteral("Build: ") + BUILD_FORM,
        "Cale FiveM: " + (data_path ? shown_path(data_path->path) : QStringLiteral("necunoscuta")),
        QString(46, '-'),
    };
    lines += log_lines;
    return lines.join('\n');
}

void TarvexCleaner::_copy_log() {
    const QString text = report();
    QClipboard* clipboard = QGuiApplication::clipboard();
    bool copied = false;
    if (clipboard) {
        clipboard->clear();
        clipboard->setText(text);
        QCoreApplication::processEvents();
        copied = clipboard->text() == text;
    }
    root->show_copy_result(copied);
}

}  // namespace tarvex
