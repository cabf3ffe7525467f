#include "cleaning_run.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "branding.h"
#include "process_control.h"
#include "safety_checks.h"
#include "text.h"
#include "walk_seams.h"

namespace tarvex {

std::vector<std::string> RunActions::running_processes_now() { return running_fivem_processes(); }
std::vector<std::string> RunActions::kill_processes_now() { return kill_fivem(); }
std::vector<std::string> RunActions::out_of_reach_now(const std::vector<std::string>& running) {
    return fivem_out_of_reach(running);
}
std::uint64_t RunActions::measure_now(const OpenFolder& data, std::string_view name) { return folder_size(data, name); }
DeleteResult RunActions::remove_now(const OpenFolder& data, std::string_view name) { return delete_tree(data, name); }
void RunActions::pause_now(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
RunLock RunActions::lock_now(const std::filesystem::path& data_path) { return RunLock::acquire(data_path); }

namespace {

constexpr std::size_t ERRORS_SHOWN = 6;
constexpr auto PAUSE_AFTER_FOLDER = std::chrono::milliseconds(120);

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

class Run {
public:
    Run(const KnownFolder& data, const Post& post, const RunActions& actions)
        : data_(data), data_path_(data.path), post_(post), actions_(actions) {}

    void operator()() {
        try {
            opening();
            // Held until the run's work is over, and let go before "done", so a
            // new run started right after it finds the folder free.
            const RunLock lock = actions_.lock(data_path_);
            if (lock.state() == RunLock::State::busy || lock.state() == RunLock::State::shared_unavailable) {
                refused(lock);
            } else if (!hold_data_folder()) {
                changed();
            } else if (fivem_stopped() && folders()) {
                summary();
            }
        } catch (...) {
            failure(std::current_exception());
        }
        post_(msg::Done{attempted_});
    }

private:
    void log(std::string text, LogTag tag) { post_(msg::Log{std::move(text), tag}); }
    void status(std::string text, LogTag tag) { post_(msg::Status{std::move(text), tag}); }
    void prog(double fraction) { post_(msg::Prog{fraction}); }

    void opening() {
        log("", LogTag::muted);
        log("──────── START CURATARE ────────", LogTag::accent);
        status("Verific daca FiveM ruleaza...", LogTag::muted);
        prog(0.08);
    }

    // Another copy of the program is cleaning this folder, or the lock both
    // builds share cannot be had, so the other build could be cleaning it
    // unseen: nothing is stopped, measured or deleted, and "done" says that
    // nothing was attempted.
    void refused(const RunLock& lock) {
        attempted_ = false;
        if (lock.state() == RunLock::State::busy) {
            log("Alta copie a programului curata chiar acum acest folder FiveM.", LogTag::warn);
            log("Nu pornesc a doua curatare; asteapta sa termine.", LogTag::warn);
            status("Curatare deja in curs in alta fereastra.", LogTag::warn);
            return;
        }
        log("Nu pot folosi fisierul de blocare comun (~/.cache/TarvexRPG): " + lock.problem() + ".", LogTag::err);
        log("Fara el, versiunea pentru Linux si cea din Wine ar putea curata acelasi folder in acelasi timp.",
            LogTag::warn);
        log("Nu pornesc curatarea; repara folderul si apasa din nou.", LogTag::warn);
        status("Curatarea nu a pornit — vezi jurnalul.", LogTag::err);
        post_(msg::Error{});
    }

    // The data folder's path leads elsewhere than when it was found or chosen,
    // or through a link where there was none: nothing more is deleted there.
    void changed() {
        log("Folderul FiveM s-a schimbat de cand a fost gasit sau ales.", LogTag::err);
        log("Nu sterg nimic in el; reporneste programul sau alege folderul cu \"Schimba\".", LogTag::err);
        status("Folder FiveM schimbat — curatare oprita.", LogTag::err);
        post_(msg::Error{});
    }

    // Opens the data folder, which must be the one found or chosen, its path
    // still leading to it; false when it is not.
    bool hold_data_folder() {
        held_ = OpenFolder::open(data_path_);
        return held_ && held_->id() == data_.id && data_.unchanged();
    }

    // False when FiveM is still running after the attempt to stop it; the run has then ended.
    bool fivem_stopped() {
        const std::vector<std::string> running = actions_.running_processes();
        if (running.empty()) {
            log("FiveM nu ruleaza. Perfect.", LogTag::ok);
            return true;
        }
        log("FiveM ruleaza (" + join(running) + "). Il inchid...", LogTag::warn);
        status("Inchid FiveM...", LogTag::warn);
        if (const auto stopped = actions_.kill_processes(); !stopped.empty())
            log("Procese inchise: " + join(stopped), LogTag::ok);
        const std::vector<std::string> still = actions_.running_processes();
        if (still.empty()) return true;
        // Retrying from here cannot help with those: the player closes them where they run.
        if (!actions_.out_of_reach(still).empty())
            log("FiveM ruleaza intr-un alt prefix Wine sau launcher; de aici nu il pot inchide, inchide-l de acolo.",
                LogTag::err);
        log("ATENTIE: inca ruleaza: " + join(still), LogTag::err);
        log("Inchide FiveM manual si incearca din nou.", LogTag::err);
        post_(msg::Error{});
        return false;
    }

    // False when the data folder changed on the way: the run has then ended.
    bool folders() {
        prog(0.18);
        const double step = 0.72 / double(std::max<std::size_t>(CACHE_FOLDERS.size(), 1));
        double progress = 0.18;
        for (std::string_view name_view : CACHE_FOLDERS) {
            const std::string name(name_view);
            const std::filesystem::path path = data_path_ / path_from_text(name);
            try {
                status("Sterg " + name + "...", LogTag::muted);
                // Looked at again for each folder, before anything is said of
                // it: stopping FiveM takes a while, and a folder changed is
                // never reported as missing.
                seams::reached(seams::Moment::next_cache, name);
                if (!checked(Check::data_folder, data_.unchanged())) {
                    changed();
                    return false;
                }
                if (entry_at(*held_, name) != EntryAt::directory) {
                    log("· " + name + " — nu exista, sar peste.", LogTag::muted);
                    prog(progress += step);
                    continue;
                }
                // How players move the cache to another disk: the link and all
                // behind it stay, as delete_tree would leave them.
                if (is_link(*held_, name)) {
                    log("· " + name + " — este un link catre alt loc; l-am lasat asa, nu l-am curatat.", LogTag::warn);
                    kept_links_ = true;
                    prog(progress += step);
                    continue;
                }
                clean_folder(name);
                prog(progress += step);
                actions_.pause(PAUSE_AFTER_FOLDER);
            } catch (...) {
                std::throw_with_nested(std::runtime_error("la folderul " + path_text(path)));
            }
        }
        return true;
    }

    void clean_folder(const std::string& name) {
        const std::uint64_t size = actions_.measure(*held_, name);
        DeleteResult result = actions_.remove(*held_, name);
        if (!result.gone) (result.only_on_purpose() ? kept_links_ : retry_may_help_) = true;
        if (result.gone) {
            total_freed_ = add_sizes(total_freed_, size);
            log("✓ " + name + " — sters (" + human(size) + " eliberati)", LogTag::ok);
            return;
        }
        // What is left may have grown meanwhile; a folder never frees less than nothing.
        const std::uint64_t left = entry_at(*held_, name) != EntryAt::nothing ? actions_.measure(*held_, name) : 0;
        if (size > left) total_freed_ = add_sizes(total_freed_, size - left);
        log("✗ " + name + " — nu a putut fi sters complet", LogTag::err);
        for (std::size_t i = 0; i < result.errors.size() && i < ERRORS_SHOWN; ++i)
            log("    " + result.errors[i], LogTag::err);
        if (result.errors.size() > ERRORS_SHOWN)
            log("    ... si inca " + std::to_string(result.errors.size() - ERRORS_SHOWN) + " erori", LogTag::err);
    }

    void summary() {
        prog(1.0);
        log("", LogTag::muted);
        const std::string freed = human(total_freed_);
        if (retry_may_help_) {
            log("Curatare terminata PARTIAL. Eliberat: " + freed, LogTag::warn);
            log("Inchide complet FiveM / Steam / GTA V si reincearca.", LogTag::warn);
            status("Terminat cu erori — vezi jurnalul.", LogTag::err);
            post_(msg::Error{});
        } else if (kept_links_) {
            // Nothing that stays would go on another try: no advice to close anything.
            log("Curatare terminata PARTIAL. Eliberat: " + freed, LogTag::warn);
            log("Ce a ramas sunt linkuri lasate intentionat; nu e nevoie sa reincerci.", LogTag::warn);
            status("Terminat partial — linkurile au ramas pe loc, vezi jurnalul.", LogTag::warn);
            post_(msg::Error{});
        } else {
            log("GATA! Cache-ul FiveM a fost curatat.", LogTag::ok);
            log("Spatiu eliberat: " + freed, LogTag::ok);
            log("Poti intra pe " + std::string(CONNECT_INFO) +
                    " — primul join va fi mai lung (se redescarca resursele).",
                LogTag::accent);
            status("Gata! Ai eliberat " + freed + ".", LogTag::ok);
        }
    }

    void failure(const std::exception_ptr& failure) {
        log("EROARE NEASTEPTATA:", LogTag::err);
        std::string text = describe_failure(failure);
        const auto first = text.find_first_not_of(" \t\r\n");
        const auto last = text.find_last_not_of(" \t\r\n");
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        std::size_t start = 0;
        for (;;) {
            const auto end = text.find('\n', start);
            log("  " + text.substr(start, end - start), LogTag::err);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        status("Eroare neasteptata — copiaza jurnalul.", LogTag::err);
        post_(msg::Error{});
    }

    const KnownFolder& data_;
    const std::filesystem::path& data_path_;
    std::optional<OpenFolder> held_;  // the data folder, from its first check to the run's end
    const Post& post_;
    const RunActions& actions_;
    std::uint64_t total_freed_ = 0;
    bool kept_links_ = false;      // a cache folder is a link, or all a delete left is links kept on purpose
    bool retry_may_help_ = false;  // a delete left something else
    bool attempted_ = true;
};

void describe_into(const std::exception_ptr& failure, std::vector<std::string>& lines) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        lines.push_back(e.what());
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            describe_into(std::current_exception(), lines);
        }
    } catch (...) {
        lines.push_back("eroare necunoscuta");
    }
}

}  // namespace

std::string describe_failure(const std::exception_ptr& failure) {
    // Outermost first in `lines`; shown as the cause, then where it happened.
    std::vector<std::string> lines;
    describe_into(failure, lines);
    std::string text = lines.empty() ? std::string() : lines.back();
    for (auto it = lines.rbegin() + (lines.empty() ? 0 : 1); it != lines.rend(); ++it) text += "\n" + *it;
    return text;
}

KnownFolder KnownFolder::now(const std::filesystem::path& path, std::vector<Level> levels) {
    return {path, folder_id(path), std::move(levels)};
}

bool KnownFolder::unchanged() const {
    if (!id || folder_id(path) != id) return false;
    // The identity holds a followed link to where it led, as far as the
    // folder goes: below the lowest one each level is a directory itself, and
    // a directory has one parent. Each level must still be what it was.
    std::filesystem::path at = path;
    for (Level was : levels) {
        if (!at.has_relative_path()) return false;
        if (!(was == Level::directory ? is_plain_directory(at) : is_players_link(at))) return false;
        at = at.parent_path();
    }
    return true;
}

void cleaning_run(const KnownFolder& data, const Post& post, const RunActions& actions) { Run(data, post, actions)(); }

void cleaning_run(const std::filesystem::path& data_path, const Post& post, const RunActions& actions) {
    cleaning_run(KnownFolder::now(data_path), post, actions);
}

}  // namespace tarvex
