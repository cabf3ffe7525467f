#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include "windows/unix_run.h"
#endif

#include "branding.h"
#include "cleaning_run.h"
#include "run_lock.h"
#include "temp_dir.h"
#include "text.h"
#include "wine.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// One message as a line of text, so whole sequences compare at a glance.
std::string show(const WorkerMessage& m) {
    static const char* tags[] = {"info", "muted", "ok", "warn", "err", "accent"};
    // The palette colour the status line shows in each tone (ui/theme.h's colour_of).
    static const char* colours[] = {"TEXT", "MUTED", "OK", "WARN", "ERR", "ACCENT"};
    struct {
        std::string operator()(const msg::Log& l) { return std::string("log ") + tags[int(l.tag)] + " " + l.text; }
        std::string operator()(const msg::Status& s) {
            return std::string("status ") + colours[int(s.tag)] + " " + s.text;
        }
        std::string operator()(const msg::Prog& p) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "prog %.2f", p.fraction);
            return buf;
        }
        std::string operator()(const msg::Error&) { return "error"; }
        std::string operator()(const msg::Done&) { return "done"; }
    } visitor;
    return std::visit(visitor, m);
}
// A message already shown as a line.
const std::string& show(const std::string& line) { return line; }

// The messages after the first one shown as `line` (up to `n` of them), or
// none when no message is: a test anchors on what the run says, not on where.
template <typename Message>
std::vector<Message> after(const std::vector<Message>& messages, const std::string& line,
                           std::size_t n = std::size_t(-1)) {
    auto at = std::find_if(messages.begin(), messages.end(), [&](const Message& m) { return show(m) == line; });
    if (at == messages.end()) return {};
    ++at;
    return {at, at + std::ptrdiff_t(std::min<std::size_t>(n, std::size_t(messages.end() - at)))};
}

// The last `n` messages (all of them when there are fewer).
std::vector<std::string> last(const std::vector<std::string>& messages, std::size_t n) {
    return {messages.end() - std::ptrdiff_t(std::min(n, messages.size())), messages.end()};
}

class CleaningRun : public ::testing::Test {
protected:
    CleaningRun() {
        actions.running_processes = [this] { return listings.empty() ? std::vector<std::string>{} : next_listing(); };
        actions.kill_processes = [this] { return killed; };
        actions.out_of_reach = [](const std::vector<std::string>&) { return std::vector<std::string>{}; };
        actions.pause = [this](std::chrono::milliseconds d) {
            pauses.push_back(d);
            messages.push_back("pause");
        };
    }

    std::vector<std::string> next_listing() {
        auto front = listings.front();
        listings.erase(listings.begin());
        return front;
    }

    std::vector<std::string> run() { return run(KnownFolder::now(data.path())); }
    std::vector<std::string> run(const KnownFolder& folder) {
        cleaning_run(
            folder,
            [this](WorkerMessage m) {
                raw.push_back(m);
                messages.push_back(show(m));
            },
            actions);
        return messages;
    }

    // Messages without the pauses between them.
    std::vector<std::string> posted() const {
        std::vector<std::string> out;
        for (const auto& m : messages)
            if (m != "pause") out.push_back(m);
        return out;
    }

    // The run's lock lives beside the setting: here, in a folder of the test's own.
    TempDir appdata;
    ScopedEnv appdata_env{"APPDATA", path_text(appdata.path()).c_str()};
    // So does the lock the two builds share, below the home folder (under Wine, Wine's).
    ScopedEnv home_env{"HOME", path_text(appdata.path()).c_str()};
    ScopedEnv wine_home_env{"WINEHOMEDIR", ("\\??\\" + path_text(appdata.path())).c_str()};
    TempDir data;
    RunActions actions;
    std::vector<std::vector<std::string>> listings;
    std::vector<std::string> killed;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> messages;
    std::vector<WorkerMessage> raw;
};

const std::vector<std::string> OPENING = {"log muted ", "log accent ──────── START CURATARE ────────",
                                          "status MUTED Verific daca FiveM ruleaza...", "prog 0.08"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(CleaningRun, ThreeFoldersDeletedGiveTwentyTwoMessages) {
    write_file(data / "cache" / "a", 1536);
    write_file(data / "server-cache" / "x" / "b", 1048576);
    fs::create_directory(data / "server-cache-priv");
    write_file(data / "citizen" / "keep", 10);

    run();
    EXPECT_EQ(posted(), (OPENING + std::vector<std::string>{
                                       "log ok FiveM nu ruleaza. Perfect.",
                                       "prog 0.18",
                                       "status MUTED Sterg cache...",
                                       "log ok ✓ cache — sters (1.5 KB eliberati)",
                                       "prog 0.42",
                                       "status MUTED Sterg server-cache...",
                                       "log ok ✓ server-cache — sters (1.0 MB eliberati)",
                                       "prog 0.66",
                                       "status MUTED Sterg server-cache-priv...",
                                       "log ok ✓ server-cache-priv — sters (0 B eliberati)",
                                       "prog 0.90",
                                       "prog 1.00",
                                       "log muted ",
                                       "log ok GATA! Cache-ul FiveM a fost curatat.",
                                       "log ok Spatiu eliberat: 1.0 MB",
                                       "log accent Poti intra pe connect play.tarvex-rpg.ro — primul join va fi "
                                       "mai lung (se redescarca resursele).",
                                       "status OK Gata! Ai eliberat 1.0 MB.",
                                       "done",
                                   }));
    // A pause after each folder that existed, the last one included, before the summary.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, std::chrono::milliseconds(120)));
    EXPECT_EQ(after(messages, "log ok ✓ server-cache-priv — sters (0 B eliberati)", 3),
              (std::vector<std::string>{"prog 0.90", "pause", "prog 1.00"}));
    EXPECT_FALSE(fs::exists(data / "cache"));
    EXPECT_TRUE(fs::exists(data / "citizen" / "keep"));
    // The fractions are reached by repeated addition.
    const auto last_folder = after(raw, "log ok ✓ server-cache-priv — sters (0 B eliberati)", 1);
    ASSERT_EQ(last_folder.size(), 1u);
    EXPECT_EQ(std::get<msg::Prog>(last_folder[0]).fraction, 0.18 + 0.24 + 0.24 + 0.24);
}

TEST_F(CleaningRun, NoCacheFoldersAndAPlainFileAreSkippedWithoutPauses) {
    write_file(data / "cache", 5);  // a file, not a folder: it stays
    run();
    EXPECT_EQ(posted(), (OPENING + std::vector<std::string>{
                                       "log ok FiveM nu ruleaza. Perfect.",
                                       "prog 0.18",
                                       "status MUTED Sterg cache...",
                                       "log muted · cache — nu exista, sar peste.",
                                       "prog 0.42",
                                       "status MUTED Sterg server-cache...",
                                       "log muted · server-cache — nu exista, sar peste.",
                                       "prog 0.66",
                                       "status MUTED Sterg server-cache-priv...",
                                       "log muted · server-cache-priv — nu exista, sar peste.",
                                       "prog 0.90",
                                       "prog 1.00",
                                       "log muted ",
                                       "log ok GATA! Cache-ul FiveM a fost curatat.",
                                       "log ok Spatiu eliberat: 0 B",
                                       "log accent Poti intra pe connect play.tarvex-rpg.ro — primul join va fi "
                                       "mai lung (se redescarca resursele).",
                                       "status OK Gata! Ai eliberat 0 B.",
                                       "done",
                                   }));
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(fs::is_regular_file(data / "cache"));
}

TEST_F(CleaningRun, FiveMStoppedThenCleaning) {
    listings = {{"FiveM.exe", "FiveM_GTAProcess.exe"}, {}};
    killed = {"FiveM.exe", "FiveM_GTAProcess.exe"};
    run();
    const auto p = posted();
    EXPECT_EQ(after(p, OPENING.back(), 4),
              (std::vector<std::string>{"log warn FiveM ruleaza (FiveM.exe, FiveM_GTAProcess.exe). Il inchid...",
                                        "status WARN Inchid FiveM...",
                                        "log ok Procese inchise: FiveM.exe, FiveM_GTAProcess.exe", "prog 0.18"}));
    EXPECT_EQ(std::count(p.begin(), p.end(), "log ok FiveM nu ruleaza. Perfect."), 0);
    EXPECT_EQ(p.back(), "done");
}

TEST_F(CleaningRun, NoStopCommandRanButFiveMEndedAnyway) {
    listings = {{"FiveM.exe"}, {}};
    run();
    const auto p = posted();
    // No stop command ran: no line names processes stopped.
    EXPECT_EQ(after(p, "log warn FiveM ruleaza (FiveM.exe). Il inchid...", 2),
              (std::vector<std::string>{"status WARN Inchid FiveM...", "prog 0.18"}));
    EXPECT_EQ(p.size(), 23u);
}

TEST_F(CleaningRun, FiveMStillRunningStopsTheRunBeforeAnyFolder) {
    write_file(data / "cache" / "a", 10);
    const std::vector<std::string> still = {"FiveM.exe", "fivem_b2189.exe"};
    const struct {
        bool kill_ran;
        std::vector<std::string> out_of_reach;
    } cases[] = {
        {true, {}},
        {false, {}},
        // FiveM in another Wine prefix, wholly or in part: the run says where it must be closed.
        {false, still},
        {true, {"fivem_b2189.exe"}},
    };
    for (const auto& c : cases) {
        messages.clear();
        listings = {{"FiveM.exe"}, still};
        killed = c.kill_ran ? std::vector<std::string>{"FiveM.exe"} : std::vector<std::string>{};
        std::vector<std::string> asked;
        actions.out_of_reach = [&](const std::vector<std::string>& running) {
            asked = running;
            return c.out_of_reach;
        };
        run();
        auto expected = OPENING + std::vector<std::string>{"log warn FiveM ruleaza (FiveM.exe). Il inchid...",
                                                           "status WARN Inchid FiveM..."};
        if (c.kill_ran) expected.push_back("log ok Procese inchise: FiveM.exe");
        if (!c.out_of_reach.empty())
            expected.push_back(
                "log err FiveM ruleaza intr-un alt prefix Wine sau launcher; de aici nu il pot inchide, inchide-l de "
                "acolo.");
        expected =
            expected + std::vector<std::string>{"log err ATENTIE: inca ruleaza: FiveM.exe, fivem_b2189.exe",
                                                "log err Inchide FiveM manual si incearca din nou.", "error", "done"};
        EXPECT_EQ(messages, expected) << c.kill_ran << " " << c.out_of_reach.size();
        EXPECT_EQ(messages.size(), (c.kill_ran ? 11u : 10u) + !c.out_of_reach.empty());
        EXPECT_EQ(asked, still);
    }
    EXPECT_TRUE(fs::exists(data / "cache" / "a"));
}

// A folder that fails with `k` error texts while the other two are deleted.
class FailedFolder : public CleaningRun {
protected:
    void fail_server_cache(std::size_t k, std::uint64_t before, std::uint64_t after) {
        for (auto name : CACHE_FOLDERS) fs::create_directory(data / name);
        actions.measure = [=, this](const OpenFolder&, std::string_view name) -> std::uint64_t {
            if (name != "server-cache") return 1024;
            return measured++ == 0 ? before : after;
        };
        actions.remove = [k](const OpenFolder&, std::string_view name) {
            if (name != "server-cache") return DeleteResult{true, {"ignored -> when gone"}};
            DeleteResult r{false, {}};
            for (std::size_t i = 0; i < k; ++i) r.errors.push_back("/x/f" + std::to_string(i) + " -> Access denied");
            return r;
        };
    }
    // How a run ends that could not delete everything, having freed `freed`.
    static std::vector<std::string> partial_end(const std::string& freed) {
        return {"log warn Curatare terminata PARTIAL. Eliberat: " + freed,
                "log warn Inchide complet FiveM / Steam / GTA V si reincearca.",
                "status ERR Terminat cu erori — vezi jurnalul.", "error", "done"};
    }
    int measured = 0;
};

TEST_F(FailedFolder, ErrorLinesAndRemainder) {
    const struct {
        std::size_t k;
        std::size_t messages;
        const char* remainder;
    } cases[] = {{1, 23, nullptr}, {6, 28, nullptr}, {7, 29, "... si inca 1 erori"}, {15, 29, "... si inca 9 erori"}};
    for (const auto& c : cases) {
        messages.clear();
        measured = 0;
        fail_server_cache(c.k, 4096, 1024);
        run();
        const auto p = posted();
        EXPECT_EQ(p.size(), c.messages) << c.k;
        EXPECT_EQ(after(p, "status MUTED Sterg server-cache...", 2),
                  (std::vector<std::string>{"log err ✗ server-cache — nu a putut fi sters complet",
                                            "log err     /x/f0 -> Access denied"}));
        const bool has_remainder =
            std::count(p.begin(), p.end(), std::string("log err     ") + (c.remainder ? c.remainder : "")) == 1;
        EXPECT_EQ(has_remainder, c.remainder != nullptr) << c.k;
        // 1 KB + 1 KB whole, plus 3 KB of the 4 KB that failed.
        EXPECT_EQ(last(p, 5), partial_end("5.0 KB")) << c.k;
    }
}

TEST_F(FailedFolder, AFolderThatGrewFreesNothing) {
    fail_server_cache(1, 1024, 999999);
    run();
    EXPECT_EQ(last(posted(), 5), partial_end("2.0 KB"));
}

// A link to a folder at `link`, made as a player makes one: under Wine from
// the Linux side, which alone makes them there. False when none can be made.
bool make_folder_link(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    const auto to = wine_unix_path(target), at = wine_unix_path(link);
    return to && at && testing::unix_run({"/bin/ln", "-s", *to, *at});
#else
    fs::create_directory_symlink(target, link);
    return true;
#endif
}

// What stays is all left on purpose, or not: a cache that is a link (to
// another disk, as players move it) is not cleaned, and neither it nor links
// a delete keeps bring the advice to close FiveM, which could change nothing;
// anything else left does. The real walk measures and deletes, but for
// server-cache where a case gives what its delete leaves.
TEST_F(FailedFolder, WhatIsLeftOnPurposeBringsNoAdviceToRetry) {
    const std::string kept = "/d/server-cache/flnk -> " + std::string(KEPT_WINE_LINK);
    const DeleteResult links{false, {kept}, 1};
    DeleteResult past_fifteenth{false, std::vector<std::string>(15, kept), 15};
    past_fifteenth.more_unnamed = true;
    const struct {
        const char* what;
        bool cache_is_link;
        std::optional<DeleteResult> server_cache;
        bool retry;
    } cases[] = {
        {"a cache that is a link", true, std::nullopt, false},
        {"links kept in a folder", false, links, false},
        {"a cache that is a link and links kept", true, links, false},
        {"a link kept beside a file held", false, DeleteResult{false, {kept, "/d/server-cache/f -> busy"}, 1}, true},
        {"links kept, and past the 15th error more", false, past_fifteenth, true},
        {"a cache that is a link, and a file held", true, DeleteResult{false, {"/d/server-cache/f -> busy"}}, true},
    };
    const std::vector<std::string> on_purpose_end = {
        "log warn Ce a ramas sunt linkuri lasate intentionat; nu e nevoie sa reincerci.",
        "status WARN Terminat partial — linkurile au ramas pe loc, vezi jurnalul.", "error", "done"};
    for (const auto& c : cases) {
        const fs::path at = data / c.what, outside = at / "other-disk" / "cache";
        write_file(outside / "db" / "blob", 4096);
        write_file(at / "data" / "server-cache" / "f", 1024);
        if (!c.cache_is_link)
            write_file(at / "data" / "cache" / "a", 10);
        else if (!make_folder_link(outside, at / "data" / "cache"))
            GTEST_SKIP() << "no links can be made here";
        actions.remove = [&c](const OpenFolder& held, std::string_view name) {
            return name == "server-cache" && c.server_cache ? *c.server_cache : delete_tree(held, name);
        };
        messages.clear();
        run(KnownFolder::now(at / "data"));
        const auto p = posted();
        const std::string freed = c.server_cache ? c.cache_is_link ? "0 B" : "10 B" : "1.0 KB";
        EXPECT_EQ(last(p, 5),
                  c.retry ? partial_end(freed)
                          : std::vector<std::string>{"log warn Curatare terminata PARTIAL. Eliberat: " + freed} +
                                on_purpose_end)
            << c.what;
        if (c.cache_is_link) {
            EXPECT_EQ(
                after(p, "status MUTED Sterg cache...", 2),
                (std::vector<std::string>{
                    "log warn · cache — este un link catre alt loc; l-am lasat asa, nu l-am curatat.", "prog 0.42"}))
                << c.what;
            EXPECT_TRUE(fs::exists(fs::symlink_status(at / "data" / "cache"))) << c.what;
            EXPECT_EQ(fs::file_size(outside / "db" / "blob"), 4096u) << c.what;
        }
#ifdef _WIN32
        // TempDir's own removal would walk the link as a Windows program does.
        if (c.cache_is_link) testing::unix_run({"/bin/rm", wine_unix_path(at / "data" / "cache").value_or("")});
#endif
    }
}

TEST_F(CleaningRun, TheSpaceFreedStopsAtTheLargestCountInsteadOfWrapping) {
    // Sparse files can claim sizes whose sum does not fit in 64 bits.
    for (auto name : CACHE_FOLDERS) fs::create_directory(data / name);
    actions.measure = [](const OpenFolder&, std::string_view name) -> std::uint64_t {
        return name == "cache" ? 3 : std::uint64_t(INT64_MAX);
    };
    actions.remove = [](const OpenFolder&, std::string_view) { return DeleteResult{true, {}}; };
    run();
    EXPECT_EQ(last(posted(), 2),
              (std::vector<std::string>{"status OK Gata! Ai eliberat " + human(UINT64_MAX) + ".", "done"}));
}

TEST_F(FailedFolder, AFolderThatIsGoneAfterAllIsNotMeasuredAgain) {
    fail_server_cache(1, 2048, 1);
    actions.remove = [](const OpenFolder& data, std::string_view name) {
        fs::remove_all(data.path() / name);
        return name == "server-cache" ? DeleteResult{false, {"/x -> busy"}} : DeleteResult{true, {}};
    };
    run();
    EXPECT_EQ(last(posted(), 5), partial_end("4.0 KB"));
}

TEST_F(CleaningRun, AnEscapingFailureBecomesLogLines) {
    for (auto name : CACHE_FOLDERS) fs::create_directory(data / name);
    actions.measure = [](const OpenFolder&, std::string_view name) -> std::uint64_t {
        if (name == "server-cache") throw std::runtime_error("disc scos");
        return 0;
    };
    run();
    const auto p = posted();
    EXPECT_EQ(after(p, "log ok ✓ cache — sters (0 B eliberati)"),
              (std::vector<std::string>{"prog 0.42", "status MUTED Sterg server-cache...",
                                        "log err EROARE NEASTEPTATA:", "log err   disc scos",
                                        "log err   la folderul " + (data / "server-cache").string(),
                                        "status ERR Eroare neasteptata — copiaza jurnalul.", "error", "done"}));
    EXPECT_TRUE(fs::exists(data / "server-cache-priv"));
}

TEST_F(CleaningRun, TheRealEngineCleansAndKeepsNeighbours) {
    actions = RunActions{};  // the real operations; no FiveM runs on a test machine
    write_file(data / "cache" / "db" / "blob", 3000);
    write_file(data / "server-cache-priv" / "x", 100);
    write_file(data / "nui-storage" / "keep", 10);
    write_file(data / "citizen" / "keep", 10);
#ifndef _WIN32
    run();
    EXPECT_EQ(posted().size(), 22u);
    EXPECT_EQ(last(posted(), 2), (std::vector<std::string>{"status OK Gata! Ai eliberat 3.0 KB.", "done"}));
    EXPECT_FALSE(fs::exists(data / "cache"));
    EXPECT_FALSE(fs::exists(data / "server-cache-priv"));
    EXPECT_TRUE(fs::exists(data / "nui-storage" / "keep"));
    EXPECT_TRUE(fs::exists(data / "citizen" / "keep"));
#endif
}

// A data folder whose name is no valid text (POSIX: bytes that are not UTF-8;
// Windows: an unpaired surrogate), next to a folder named by the text it would
// turn into (U+FFFD): the path goes through the engine's text unchanged, and
// the run cleans that folder and not its neighbour.
TEST_F(CleaningRun, ANameThatIsNotTextReachesTheRightFolder) {
    const fs::path real = data / testing::not_text_name(), look_alike = data / testing::look_alike_name();
    const fs::path through = path_from_text(path_text(real));
    EXPECT_EQ(through.native(), real.native());
    EXPECT_NE(path_text(real), path_text(look_alike));
    std::error_code ec;
    fs::create_directories(real / "cache", ec);
    if (ec || fs::exists(look_alike)) GTEST_SKIP() << "this file system does not keep such names apart";
    write_file(real / "cache" / "a", 1024);
    write_file(look_alike / "cache" / "a", 2048);
    actions = RunActions{};
    cleaning_run(
        through, [this](WorkerMessage m) { messages.push_back(show(m)); }, actions);
    EXPECT_FALSE(fs::exists(real / "cache"));
    EXPECT_EQ(fs::file_size(look_alike / "cache" / "a"), 2048u);
    EXPECT_EQ(last(posted(), 2), (std::vector<std::string>{"status OK Gata! Ai eliberat 1.0 KB.", "done"}));
}

TEST_F(CleaningRun, AFolderAnotherRunIsCleaningIsLeftAlone) {
    write_file(data / "cache" / "a", 10);
    bool listed = false;
    actions.running_processes = [&] {
        listed = true;
        return std::vector<std::string>{};
    };
    // Another copy of the program holds the folder's lock.
    const RunLock other = RunLock::acquire(data.path());
    ASSERT_EQ(other.state(), RunLock::State::held);
    run();
    EXPECT_EQ(posted(), (OPENING + std::vector<std::string>{
                                       "log warn Alta copie a programului curata chiar acum acest folder FiveM.",
                                       "log warn Nu pornesc a doua curatare; asteapta sa termine.",
                                       "status WARN Curatare deja in curs in alta fereastra.",
                                       "done",
                                   }));
    EXPECT_FALSE(listed);
    EXPECT_TRUE(fs::exists(data / "cache" / "a"));
}

// The lock both builds share cannot be had (here "~/.cache" is a file): the
// Linux build and the executable under Wine would each clean alone, so the
// run stops nothing and deletes nothing, and says why.
TEST_F(CleaningRun, WithoutTheSharedLockNothingIsCleaned) {
    if (IS_WINDOWS && !under_wine()) GTEST_SKIP() << "Windows itself has no lock shared with a Linux build";
    write_file(data / "cache" / "a", 10);
    write_file(appdata / ".cache", 3);
    bool listed = false;
    actions.running_processes = [&] {
        listed = true;
        return std::vector<std::string>{};
    };
    run();
    EXPECT_EQ(posted(),
              (OPENING + std::vector<std::string>{
                             "log err Nu pot folosi fisierul de blocare comun (~/.cache/TarvexRPG): ~/.cache nu este "
                             "un folder.",
                             "log warn Fara el, versiunea pentru Linux si cea din Wine ar putea curata acelasi folder "
                             "in acelasi timp.",
                             "log warn Nu pornesc curatarea; repara folderul si apasa din nou.",
                             "status ERR Curatarea nu a pornit — vezi jurnalul.",
                             "error",
                             "done",
                         }));
    EXPECT_FALSE(std::get<msg::Done>(raw.back()).attempted);
    EXPECT_FALSE(listed);
    EXPECT_TRUE(fs::exists(data / "cache" / "a"));
}

const std::vector<std::string> CHANGED = {
    "log err Folderul FiveM s-a schimbat de cand a fost gasit sau ales.",
    "log err Nu sterg nimic in el; reporneste programul sau alege folderul cu \"Schimba\".",
    "status ERR Folder FiveM schimbat — curatare oprita.", "error", "done"};

// The data folder, found as data/found/FiveM.app/data with its last two
// levels no links (as below a Wine place), changes before the run: another
// tree takes its place, a level becomes a link, or it goes. The run stops
// nothing and deletes nothing, in neither tree.
TEST_F(CleaningRun, AFolderThatIsNoLongerTheOneFoundIsLeftAlone) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"another tree in its place",
         [](const fs::path& at) {
             fs::rename(at / "found", at / "moved");
             fs::rename(at / "other", at / "found");
         }},
        {"a level that is now a link to the same folder",
         [](const fs::path& at) {
             fs::rename(at / "found" / "FiveM.app", at / "found" / "real");
             fs::create_directory_symlink(at / "found" / "real", at / "found" / "FiveM.app");
         }},
        {"a level that is now a link to another tree",
         [](const fs::path& at) {
             fs::rename(at / "found" / "FiveM.app", at / "moved");
             fs::create_directory_symlink(at / "other" / "FiveM.app", at / "found" / "FiveM.app");
         }},
        {"gone", [](const fs::path& at) { fs::remove_all(at / "found"); }},
    };
    bool listed = false;
    actions.running_processes = [&] {
        listed = true;
        return std::vector<std::string>{};
    };
    for (const auto& c : cases) {
        const fs::path at = data / c.what;
        for (const char* tree : {"found", "other"}) write_file(at / tree / "FiveM.app" / "data" / "cache" / "a", 10);
        const KnownFolder found =
            KnownFolder::now(at / "found" / "FiveM.app" / "data", {Level::directory, Level::directory});
        ASSERT_TRUE(found.unchanged());
        try {
            c.change(at);
        } catch (const fs::filesystem_error& e) {
            std::printf("skipped \"%s\": %s\n", c.what, e.what());  // no links under Wine
            continue;
        }
        messages.clear();
        run(found);
        EXPECT_EQ(posted(), OPENING + CHANGED) << c.what;
        EXPECT_FALSE(listed) << c.what;
        std::size_t caches = 0;
        for (const auto& entry : fs::recursive_directory_iterator(at)) caches += entry.path().filename() == "a";
        EXPECT_EQ(caches, c.what == std::string("gone") ? 1u : 2u) << c.what;
    }
}

TEST_F(CleaningRun, AFolderThatChangesWhileFiveMIsStoppedIsLeftAlone) {
    const fs::path found = data / "found" / "data", other = data / "other" / "data";
    write_file(found / "cache" / "a", 10);
    write_file(other / "cache" / "a", 10);
    listings = {{"FiveM.exe"}, {}};
    killed = {"FiveM.exe"};
    actions.kill_processes = [&] {
        fs::rename(data / "found", data / "moved");
        fs::rename(data / "other", data / "found");
        return killed;
    };
    run(KnownFolder::now(found));
    const std::vector<std::string> stopped = {"log warn FiveM ruleaza (FiveM.exe). Il inchid...",
                                              "status WARN Inchid FiveM...", "log ok Procese inchise: FiveM.exe",
                                              "prog 0.18", "status MUTED Sterg cache..."};
    EXPECT_EQ(posted(), OPENING + stopped + CHANGED);
    EXPECT_TRUE(fs::exists(data / "found" / "data" / "cache" / "a"));
    EXPECT_TRUE(fs::exists(data / "moved" / "data" / "cache" / "a"));
}

// FiveM.app is swapped for another tree's while the cache is measured. The
// run deletes nothing of the other tree, and then stops: the next folder is
// not called missing, though the other tree has none. The cache it checked
// goes; under Wine's Windows engine it stays, named: Wine resolves the paths
// of what the run opens by the folders' old names, and refuses each delete
// that would reach another file by them.
TEST_F(CleaningRun, AFolderSwappedWhileMeasuringLosesOnlyWhatWasChecked) {
    const fs::path found = data / "found" / "FiveM.app" / "data";
    write_file(found / "cache" / "a", 10);
    write_file(found / "server-cache" / "b", 10);
    write_file(data / "other" / "FiveM.app" / "data" / "cache" / "keep", 10);
    actions = RunActions{};
    bool swapped = false;
    actions.measure = [&](const OpenFolder& held, std::string_view name) {
        const std::uint64_t size = folder_size(held, name);
        if (!swapped)
            swapped = testing::rename_from_outside(data / "found" / "FiveM.app", data / "moved") &&
                      testing::rename_from_outside(data / "other" / "FiveM.app", data / "found" / "FiveM.app");
        return size;
    };
    run(KnownFolder::now(found));
    if (!swapped) GTEST_SKIP() << "no program here can rename a folder above one held open";
    EXPECT_EQ(after(posted(), "prog 0.42"), (std::vector<std::string>{"status MUTED Sterg server-cache..."} + CHANGED));
    EXPECT_TRUE(fs::exists(data / "found" / "FiveM.app" / "data" / "cache" / "keep"));
    EXPECT_TRUE(fs::exists(data / "moved" / "data" / "server-cache" / "b"));
    if (!uses_linux_engine()) {
        EXPECT_TRUE(fs::exists(data / "moved" / "data" / "cache" / "a"));
    } else {
        EXPECT_EQ(after(posted(), "status MUTED Sterg cache...", 1),
                  std::vector<std::string>{"log ok ✓ cache — sters (10 B eliberati)"});
        EXPECT_FALSE(fs::exists(data / "moved" / "data" / "cache"));
    }
}

// Cache folders that are mount points (a RAM disk, and a cache bind-mounted
// from another disk) cannot go while mounted: they are emptied and reported
// cleaned. Under Wine, scripts/wine-tests.sh mounts them, a data folder for
// each engine; the Linux build's test makes its own (test_fs_ops_posix.cpp).
TEST_F(CleaningRun, CachesThatAreMountPointsAreEmptiedAndReportedCleaned) {
    const char* trees = std::getenv("TARVEX_UNIX_TREES");
    if (!under_wine() || !trees) GTEST_SKIP() << "needs the mounts of scripts/wine-tests.sh";
    const std::string at = std::string(trees) + "/mount-points/" + (uses_linux_engine() ? "linux" : "windows");
    const auto found = wine_dos_path(at + "/data"), disk = wine_dos_path(at + "/disk");
    ASSERT_TRUE(found && disk);
    for (const char* name : {"cache", "server-cache"}) {
        write_file(*found / name / "a.bin", 1024);
        write_file(*found / name / "sub" / "b.bin", 1024);
    }
    run(KnownFolder::now(*found));
    EXPECT_EQ(after(posted(), "status MUTED Sterg cache...", 1),
              std::vector<std::string>{"log ok ✓ cache — sters (2.0 KB eliberati)"});
    EXPECT_EQ(after(posted(), "status MUTED Sterg server-cache...", 1),
              std::vector<std::string>{"log ok ✓ server-cache — sters (2.0 KB eliberati)"});
    EXPECT_FALSE(after(posted(), "log ok GATA! Cache-ul FiveM a fost curatat.").empty());
    for (const char* name : {"cache", "server-cache"}) EXPECT_TRUE(fs::is_empty(*found / name)) << name;
    EXPECT_TRUE(fs::is_empty(*disk));
    // Where the file-by-file pass ends the delete: what it cannot remove stays, named, and the folder with it.
    write_file(*found / "server-cache" / "sub" / "imm", 1);
    write_file(*found / "server-cache" / "free", 1);
    if (!data.make_immutable(*found / "server-cache" / "sub" / "imm")) GTEST_SKIP() << "needs root and chattr";
    const DeleteResult result = delete_tree(*found / "server-cache");
    EXPECT_FALSE(result.gone);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_TRUE(result.errors[0].starts_with(path_text(*found / "server-cache" / "sub" / "imm") + " -> "));
    EXPECT_FALSE(fs::exists(*found / "server-cache" / "free"));
}

TEST_F(CleaningRun, TheLockIsLetGoBeforeDone) {
    std::optional<RunLock::State> at_done;
    cleaning_run(
        data.path(),
        [&](WorkerMessage m) {
            if (std::holds_alternative<msg::Done>(m)) at_done = RunLock::acquire(data.path()).state();
        },
        actions);
    EXPECT_EQ(at_done, RunLock::State::held);
}

TEST(DescribeFailure, CauseFirstThenWhereItHappened) {
    std::exception_ptr failure;
    try {
        try {
            throw std::runtime_error("cause");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    EXPECT_EQ(describe_failure(failure), "cause\nouter");
    EXPECT_EQ(describe_failure(std::make_exception_ptr(42)), "eroare necunoscuta");
}

}  // namespace
}  // namespace tarvex
