// The Wine prefix search in the Windows program, run under Wine: a player's
// Unix home folder, made for each test on the Linux side (outside the Wine
// prefix the tests run in) with each launcher's layout and links at each
// level, seen through Wine's view of the Unix side as the program sees it.
// On Windows itself there is no Unix side: the tests are skipped.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cleaning_run.h"
#include "discovery.h"
#include "os.h"
#include "print_discovery.h"
#include "temp_dir.h"
#include "text.h"
#include "text_win.h"
#include "unix_run.h"
#include "wine.h"

namespace fs = std::filesystem;

namespace tarvex {

namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::unix_run;

// The Unix path of FiveM's data folder for `user` in the Wine prefix `prefix`.
std::string data_of(const std::string& prefix, const std::string& user = "player") {
    return prefix + "/drive_c/users/" + user + "/AppData/Local/FiveM/FiveM.app/data";
}

// A line of shell that writes Steam's list of libraries in the Steam folder
// `steam`, naming `library`.
std::string list_line(const std::string& steam, const std::string& library) {
    return "mkdir -p '" + steam + "/steamapps' && printf '\"libraryfolders\" { \"1\" { \"path\" \"%s\" } }' '" +
           library + "' >'" + steam + "/steamapps/libraryfolders.vdf'";
}

// A folder on the Linux side, outside the prefix: `home` is the player's home
// folder, `out` a folder beside it. Made and changed with Linux commands in
// it, through Wine's view of /tmp.
class WineHome : public ::testing::Test {
protected:
    void SetUp() override {
        const auto tmp = wine_dos_path("/tmp");
        if (!tmp || !unix_run({"/bin/true"})) GTEST_SKIP() << "needs Wine's Unix side";
        dir_.emplace(*tmp);
        root_ = wine_unix_path(dir_->path()).value_or("");
        ASSERT_TRUE(root_.starts_with("/tmp/")) << root_;
        home = root_ + "/home";
        out = root_ + "/out";
        sh("mkdir home out");
    }

    // Links are removed from the Linux side: TempDir's own removal walks the
    // folder as a Windows program, through what Wine shows of them.
    void TearDown() override {
        if (!root_.empty()) unix_run({"/bin/rm", "-rf", root_});
    }

    // Runs a line of Linux shell in the test's folder.
    void sh(const std::string& line) {
        ASSERT_TRUE(unix_run({"/bin/sh", "-c", "cd '" + root_ + "' && " + line})) << line;
    }

    // FiveM's data folder for `user` in the prefix at `prefix` (a Unix path).
    std::string make(const std::string& prefix, const std::string& user = "player") {
        sh("mkdir -p '" + data_of(prefix, user) + "'");
        return data_of(prefix, user);
    }

    // Steam's list of libraries in the Steam folder `steam`, naming `library`.
    void list(const std::string& steam, const std::string& library) { sh(list_line(steam, library)); }

    std::optional<DataFolder> found() { return find_in_wine_prefixes({wineprefix, home}); }

    // Found at the Unix path `data`, reached through Wine's drive for the
    // whole path, with the levels the run holds: each a directory, but those
    // in `links` (counted from the folder up), the player's links.
    static DataFolder at(const std::string& data, const std::string& method,
                         std::initializer_list<std::size_t> links = {}) {
        const std::size_t count = method == "prefix Steam Proton"                           ? 10
                                  : method == "prefix Lutris" || method == "prefix Bottles" ? 9
                                                                                            : 8;
        std::vector<Level> levels(count, Level::directory);
        for (std::size_t link : links) levels.at(link) = Level::players_link;
        return {wine_dos_path(data).value_or(fs::path()), method, std::move(levels)};
    }

    std::string home, out;
    std::optional<std::string> wineprefix;

private:
    std::optional<TempDir> dir_;
    std::string root_;
};

// The run holds the folder found to its identity and to its levels being no
// links; it must take the folder as discovery gives it.
::testing::AssertionResult holds_for_a_run(const std::optional<DataFolder>& folder) {
    if (!folder) return ::testing::AssertionFailure() << "no folder";
    if (!KnownFolder::now(folder->path, folder->levels).unchanged())
        return ::testing::AssertionFailure() << "the run would take " << path_text(folder->path) << " as changed";
    return ::testing::AssertionSuccess();
}

TEST_F(WineHome, EveryKindWithItsLabelAndInOrder) {
    const struct {
        std::string prefix;
        const char* method;
    } kinds[] = {
        {out + "/pfx", "$WINEPREFIX"},
        {home + "/.wine", "prefix Wine"},
        {home + "/Games/fivem", "prefix Lutris"},
        {home + "/.local/share/bottles/bottles/FiveM", "prefix Bottles"},
        {home + "/.var/app/com.usebottles.bottles/data/bottles/bottles/FiveM", "prefix Bottles"},
        {home + "/.steam/steam/steamapps/compatdata/3000000001/pfx", "prefix Steam Proton"},
        {home + "/.local/share/Steam/steamapps/compatdata/3000000002/pfx", "prefix Steam Proton"},
        {home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/3000000003/pfx",
         "prefix Steam Proton"},
        {out + "/disk2/SteamLibrary/steamapps/compatdata/271590/pfx", "prefix Steam Proton"},
    };
    wineprefix = out + "/pfx/";
    list(home + "/.local/share/Steam", out + "/disk2/SteamLibrary");
    for (const auto& kind : kinds) {
        make(kind.prefix);
        make(kind.prefix, "Public");
    }
    // Each prefix wins until its player's folder goes; then the next one does.
    for (const auto& kind : kinds) {
        const auto folder = found();
        EXPECT_EQ(folder, at(data_of(kind.prefix), kind.method));
        EXPECT_TRUE(holds_for_a_run(folder)) << kind.method;
        sh("rm -r '" + kind.prefix + "/drive_c/users/player'");
    }
    // The shared "Public" user is never taken.
    EXPECT_EQ(found(), std::nullopt);
}

// Wine gives the program the Unix home folder and passes WINEPREFIX through;
// the search takes them from there.
TEST_F(WineHome, ThePlacesAreThoseWineGivesTheProgram) {
    // Wine's own: the home folder it gives is the Unix side's HOME.
    const auto real_home = wine_unix_home();
    ASSERT_TRUE(real_home);
    EXPECT_TRUE(unix_run({"/bin/sh", "-c", "[ \"$HOME\" = '" + *real_home + "' ]"})) << *real_home;

    // WINEHOMEDIR as Wine writes it: the NT form of the folder's path
    // ("\??\Z:\...", or "\??\unix\..." where no drive leads there).
    std::string nt_home = path_text(*wine_dos_path(home));
    nt_home = nt_home.starts_with("\\\\?\\") ? nt_home.replace(1, 1, "?") : "\\??\\" + nt_home;
    ScopedEnv home_dir("WINEHOMEDIR", nt_home.c_str());
    ScopedEnv no_prefix("WINEPREFIX", nullptr);
    make(home + "/.steam/steam/steamapps/compatdata/1/pfx", "steamuser");
    EXPECT_EQ(_folder_from_wine_prefixes(),
              at(data_of(home + "/.steam/steam/steamapps/compatdata/1/pfx", "steamuser"), "prefix Steam Proton"));
    const std::string prefix = out + "/pfx";
    ScopedEnv named("WINEPREFIX", prefix.c_str());
    make(prefix);
    EXPECT_EQ(_folder_from_wine_prefixes(), at(data_of(prefix), "$WINEPREFIX"));
}

TEST_F(WineHome, ThePlacesMayBeLinks) {
    // A library that Steam's list names may be a link, through ~/.steam/steam.
    make(out + "/disk2/steamapps/compatdata/2/pfx");
    sh("ln -s disk2 out/library && mkdir -p home/.steam && ln -s ../.local/share/Steam home/.steam/steam");
    list(home + "/.local/share/Steam", out + "/library");
    auto folder = found();
    EXPECT_EQ(folder, at(data_of(out + "/library/steamapps/compatdata/2/pfx"), "prefix Steam Proton"));
    EXPECT_TRUE(holds_for_a_run(folder));
    // Steam makes ~/.steam/steam a link to its folder; players move prefixes to other disks.
    make(home + "/.local/share/Steam/steamapps/compatdata/1/pfx");
    folder = found();
    EXPECT_EQ(folder, at(data_of(home + "/.steam/steam/steamapps/compatdata/1/pfx"), "prefix Steam Proton"));
    EXPECT_TRUE(holds_for_a_run(folder));
    make(out + "/games/fivem");
    sh("ln -s ../out/games home/Games");
    EXPECT_EQ(found(), at(data_of(home + "/Games/fivem"), "prefix Lutris"));
    make(out + "/wine");
    sh("ln -s ../out/wine home/.wine && ln -s wine out/link");
    EXPECT_EQ(found(), at(data_of(home + "/.wine"), "prefix Wine"));
    wineprefix = out + "/link";
    folder = found();
    EXPECT_EQ(folder, at(data_of(out + "/link"), "$WINEPREFIX"));
    EXPECT_TRUE(holds_for_a_run(folder));
}

// A prefix, a Proton game's folder or a drive_c that the player moved and
// linked back is found as the Linux program finds it, and held by the run to
// the player's link, where the Linux engine asks the kernel who made a link.
// The Windows engine sees only what Wine shows, which never tells it: there
// no link below the places is followed.
TEST_F(WineHome, APrefixThePlayerMovedAndLinkedBackIsFoundThroughTheKernelAlone) {
    const std::string compatdata = ".local/share/Steam/steamapps/compatdata";
    const struct {
        const char* what;
        std::string prefix;  // below the home folder
        const char* method;
        std::string moved;  // below the home folder, moved out of it and linked back
        std::size_t link;   // its level, counted from the data folder up
    } cases[] = {
        {"a Lutris game folder", "Games/fivem", "prefix Lutris", "Games/fivem", 8},
        {"a Proton game's folder", compatdata + "/1/pfx", "prefix Steam Proton", compatdata + "/1", 9},
        {"Proton's pfx", compatdata + "/1/pfx", "prefix Steam Proton", compatdata + "/1/pfx", 8},
        {"the drive_c of ~/.wine", ".wine", "prefix Wine", ".wine/drive_c", 7},
    };
    for (const auto& c : cases) {
        sh("rm -rf home out && mkdir home out");
        const std::string prefix = home + "/" + c.prefix, moved = "home/" + c.moved;
        make(prefix);
        sh("mv '" + moved + "' out/moved && ln -s \"$PWD/out/moved\" '" + moved + "'");
        const auto folder = found();
        if (!uses_linux_engine()) {
            EXPECT_EQ(folder, std::nullopt) << c.what;
            continue;
        }
        EXPECT_EQ(folder, at(data_of(prefix), c.method, {c.link})) << c.what;
        ASSERT_TRUE(holds_for_a_run(folder)) << c.what;
        // The link now another user's: the run refuses the folder.
        const KnownFolder held = KnownFolder::now(folder->path, folder->levels);
        sh("chown -h nobody '" + moved + "'");
        EXPECT_FALSE(held.unchanged()) << c.what;
    }
}

// What the Linux program refuses, the Windows program refuses under Wine:
// below the places no other link is followed than the player's own at a
// prefix or its drive_c (not another user's, nor one to another user's
// folder, nor any at the users level or below it), and the library list is
// no link and no FIFO. And what Wine shows as no Windows would: a Unix name
// that holds a backslash, or ends in a dot, which Windows would read as
// another path.
TEST_F(WineHome, NoLinkBelowThePlacesIsFollowedNorANameWindowsReadsAsAnother) {
    const std::string tail = "AppData/Local/FiveM/FiveM.app/data";
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"a prefix that another user linked in", "mkdir -p '" + data_of("out/pfx") +
                                                     "' home/Games && ln -s ../../out/pfx home/Games/fivem && "
                                                     "chown -h nobody home/Games/fivem"},
        {"a Proton game's folder linked to another user's folder",
         "mkdir -p '" + data_of("out/1/pfx") + "' home/.local/share/Steam/steamapps/compatdata && ln -s " + out +
             "/1 home/.local/share/Steam/steamapps/compatdata/1 && chown nobody out/1"},
        {"a Proton prefix that another user linked in",
         "mkdir -p '" + data_of("out/pfx") + "' home/.local/share/Steam/steamapps/compatdata/1 && ln -s " + out +
             "/pfx home/.local/share/Steam/steamapps/compatdata/1/pfx && "
             "chown -h nobody home/.local/share/Steam/steamapps/compatdata/1/pfx"},
        // The player's own, where Wine links a user's Desktop and the like into the home.
        {"a user's folder, the player's link into the home", "mkdir -p home/player/" + tail +
                                                                 " home/.wine/drive_c/users && ln -s " + home +
                                                                 "/player home/.wine/drive_c/users/player"},
        {"AppData, the player's link into the home", "mkdir -p home/" + tail +
                                                         " home/.wine/drive_c/users/player && ln -s " + home +
                                                         "/AppData home/.wine/drive_c/users/player/AppData"},
        {"the data folder as a link",
         "mkdir -p out/data home/.wine/drive_c/users/player/AppData/Local/FiveM/FiveM.app "
         "&& ln -s " +
             out + "/data '" + data_of("home/.wine") + "'"},
        {"the data folder as a file",
         "mkdir -p home/.wine/drive_c/users/player/AppData/Local/FiveM/FiveM.app && touch '" + data_of("home/.wine") +
             "'"},
        {"drive_c linked to another user's folder", "mkdir -p '" + data_of("out") + "' home/.wine && ln -s " + out +
                                                        "/drive_c home/.wine/drive_c && chown nobody out/drive_c"},
        {"a library list that is a link",
         "mkdir -p '" + data_of("out/lib/steamapps/compatdata/1/pfx") +
             "' home/.local/share/Steam/steamapps && echo '\"libraryfolders\" { \"1\" \"" + out +
             "/lib\" }' >out/libraryfolders.vdf && ln -s " + out +
             "/libraryfolders.vdf home/.local/share/Steam/steamapps/libraryfolders.vdf"},
        {"a library list that is a FIFO, which must not hold up the search",
         "mkdir -p home/.local/share/Steam/steamapps && mkfifo home/.local/share/Steam/steamapps/libraryfolders.vdf"},
        {"a library's prefix that another user linked in",
         "mkdir -p '" + data_of("out/pfx") + "' out/lib/steamapps/compatdata/1 home/.steam/steam/steamapps && ln -s " +
             out + "/pfx out/lib/steamapps/compatdata/1/pfx && chown -h nobody out/lib/steamapps/compatdata/1/pfx && " +
             "echo '\"libraryfolders\" { \"1\" \"" + out + "/lib\" }' >home/.steam/steam/steamapps/libraryfolders.vdf"},
        // Each of these Windows would read as another folder, which holds FiveM's.
        {"a prefix whose name holds a backslash that leads out of the place",
         "mkdir -p '" + data_of("out/x") + "' 'home/Games/a\\..\\..\\..\\out\\x'"},
        {"a user whose name ends in a dot, beside Public",
         "mkdir -p '" + data_of("home/.wine", "Public") + "' 'home/.wine/drive_c/users/Public.'"},
        {"a library whose name ends in a dot", "mkdir -p '" + data_of("out/lib/steamapps/compatdata/1/pfx") + "' && " +
                                                   list_line(home + "/.steam/steam", out + "/lib.")},
        {"a library whose path holds a backslash", "mkdir -p '" + data_of("out/lib/steamapps/compatdata/1/pfx") +
                                                       "' && " +
                                                       list_line(home + "/.steam/steam", out + "/a\\..\\lib")},
    };
    for (const auto& c : cases) {
        sh("rm -rf home out && mkdir home out && " + c.line);
        EXPECT_EQ(found(), std::nullopt) << c.what;
    }
}

// The levels the run holds to being no links are the last levels of the
// path the program takes, whichever of Wine's drives lead into them.
TEST_F(WineHome, TheRunHoldsTheFolderFoundToItsLevels) {
    const std::string prefix = home + "/Games/fivem";
    make(prefix);
    // A drive of this program's own prefix that leads into the player's
    // prefix: Wine names the data folder from there, with fewer levels.
    auto config = environment("WINECONFIGDIR");
    ASSERT_TRUE(config && config->starts_with("\\??\\"));
    (*config)[1] = '\\';
    const auto own_prefix = wine_unix_path(fs::path(widen(*config)));
    ASSERT_TRUE(own_prefix);
    const std::string drive = *own_prefix + "/dosdevices/p:";
    // Wine reads its drives again once a second.
    sh("ln -s '" + prefix + "' '" + drive + "' && sleep 1.1");
    const auto whole = wine_dos_path(data_of(prefix));
    const auto folder = found();
    unix_run({"/bin/rm", "-f", drive});
    EXPECT_EQ(whole, fs::path(L"P:\\drive_c\\users\\player\\AppData\\Local\\FiveM\\FiveM.app\\data"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path, *wine_dos_path(home + "/Games") / "fivem" / "drive_c" / "users" / "player" / "AppData" /
                                "Local" / "FiveM" / "FiveM.app" / "data");
    EXPECT_EQ(folder->levels, std::vector<Level>(9, Level::directory));
    EXPECT_TRUE(holds_for_a_run(folder));
    // Any of those levels turned into a link to the same folder: the run refuses it.
    for (const std::string level : {"fivem", "fivem/drive_c/users/player", "fivem/drive_c/users/player/AppData/Local",
                                    "fivem/drive_c/users/player/AppData/Local/FiveM/FiveM.app/data"}) {
        const std::string real = level + ".real";
        sh("cd home/Games && mv '" + level + "' '" + real + "' && ln -s \"$PWD/" + real + "\" '" + level + "'");
        EXPECT_FALSE(KnownFolder::now(folder->path, folder->levels).unchanged()) << level;
        sh("cd home/Games && rm '" + level + "' && mv '" + real + "' '" + level + "'");
        EXPECT_TRUE(holds_for_a_run(folder)) << level;
    }
}

}  // namespace
}  // namespace tarvex
