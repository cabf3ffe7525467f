// The Wine prefix search in the Linux program, over a home folder and
// links made for each test; and that there is no registry here.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "cleaning_run.h"
#include "discovery.h"
#include "print_discovery.h"
#include "steam_library.h"
#include "temp_dir.h"
#include "text.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The levels of a data folder's path that players move, counted from the folder up.
constexpr std::size_t DRIVE_C = 7, PREFIX = 8, PROTON_GAME = 9;

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Steam's list of libraries, naming one.
std::string library_list(const fs::path& library) {
    return "\"libraryfolders\" { \"1\" { \"path\" \"" + library.string() + "\" } }";
}

// FiveM's data folder for `user` in the Wine prefix `prefix`.
fs::path data_of(const fs::path& prefix, const std::string& user = "player") {
    return prefix / "drive_c" / "users" / user / "AppData" / "Local" / "FiveM" / "FiveM.app" / "data";
}

// Found at `data`, with the levels the run holds: drive_c down to data, and
// above them a launcher's prefix folder (and Proton's pfx); each a directory,
// but those in `links`, the player's links.
DataFolder at(const fs::path& data, const std::string& method, const std::vector<std::size_t>& links = {}) {
    const std::size_t count = method == "prefix Steam Proton"                           ? 10
                              : method == "prefix Lutris" || method == "prefix Bottles" ? 9
                                                                                        : 8;
    std::vector<Level> levels(count, Level::directory);
    for (std::size_t link : links) levels.at(link) = Level::players_link;
    return {data.string(), method, std::move(levels)};
}

// Moves the folder at `path` to `to` and links it back in its place, as a
// player does who moves it to another disk.
void move_and_link_back(const fs::path& path, const fs::path& to) {
    fs::rename(path, to);
    fs::create_directory_symlink(to, path);
}

// Whether a case runs here: one that hands a link or a folder to another
// user needs root, and is said to be skipped without it.
bool runs_here(bool needs_root, const char* what) {
    if (!needs_root || ::geteuid() == 0) return true;
    std::printf("skipped \"%s\": needs root\n", what);
    return false;
}

// Hands the entry at `path` itself, a link or a folder, to another user.
void give_away(const fs::path& path) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    ASSERT_EQ(::lchown(path.c_str(), nobody->pw_uid, gid_t(-1)), 0) << path;
}

// The folder found, held to what it is now, as the program holds it from discovery on.
KnownFolder known(const DataFolder& folder) { return KnownFolder::now(folder.path, folder.levels); }

// The log lines of a run on `folder`, FiveM not running, the run's locks in a
// folder of the test's own.
std::vector<std::string> run_logs(const KnownFolder& folder) {
    TempDir config;
    ScopedEnv appdata("APPDATA", config.path().c_str()), home("HOME", config.path().c_str());
    RunActions actions;
    actions.running_processes = [] { return std::vector<std::string>{}; };
    actions.pause = [](std::chrono::milliseconds) {};
    std::vector<std::string> logs;
    cleaning_run(
        folder,
        [&](WorkerMessage m) {
            if (const auto* log = std::get_if<msg::Log>(&m)) logs.push_back(log->text);
        },
        actions);
    return logs;
}

bool says(const std::vector<std::string>& logs, std::string_view line) {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
}

// A fake home folder, and a folder outside it, for the Wine prefix search.
class WinePrefixes : public ::testing::Test {
protected:
    static fs::path make(const fs::path& prefix, const std::string& user = "player") {
        fs::create_directories(data_of(prefix, user));
        return data_of(prefix, user);
    }
    std::optional<DataFolder> found() { return find_in_wine_prefixes({wineprefix, home.path().string()}); }
    TempDir home, out;
    std::optional<std::string> wineprefix;
};

TEST_F(WinePrefixes, EveryKindWithItsLabelAndInOrder) {
    const struct {
        fs::path prefix;
        const char* method;
    } kinds[] = {
        {out / "pfx", "$WINEPREFIX"},
        {home / ".wine", "prefix Wine"},
        {home / "Games" / "fivem", "prefix Lutris"},
        {home / ".local/share/bottles/bottles/FiveM", "prefix Bottles"},
        {home / ".var/app/com.usebottles.bottles/data/bottles/bottles/FiveM", "prefix Bottles"},
        {home / ".steam/steam/steamapps/compatdata/3000000001/pfx", "prefix Steam Proton"},
        {home / ".local/share/Steam/steamapps/compatdata/3000000002/pfx", "prefix Steam Proton"},
        {home / ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/3000000003/pfx",
         "prefix Steam Proton"},
        {out / "disk2/SteamLibrary/steamapps/compatdata/271590/pfx", "prefix Steam Proton"},
        {out / "disk3/Flatpak Library/steamapps/compatdata/271590/pfx", "prefix Steam Proton"},
    };
    wineprefix = (out / "pfx").string() + "/";
    // Steam's own lists: each names its Steam folder too, which is not searched twice.
    write_text(home / ".local/share/Steam/steamapps/libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + (home / ".local/share/Steam").string() +
                   "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + (out / "disk2//SteamLibrary/").string() +
                   "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"271590\"\t\t\"0\"\n\t\t}\n\t}\n}\n");
    write_text(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/libraryfolders.vdf",
               "\"LibraryFolders\" { \"1\" \"" + (out / "disk3/Flatpak Library").string() + "\" }");
    for (const auto& kind : kinds) {
        make(kind.prefix);
        make(kind.prefix, "Public");
    }
    // Each prefix wins until its player's folder goes; then the next one does.
    for (const auto& kind : kinds) {
        EXPECT_EQ(found(), at(data_of(kind.prefix), kind.method));
        fs::remove_all(kind.prefix / "drive_c" / "users" / "player");
    }
    // The shared "Public" user is never taken.
    EXPECT_EQ(found(), std::nullopt);
}

TEST_F(WinePrefixes, WithinOnePlaceNamesInByteOrder) {
    make(home / "Games" / "b-game", "alice");
    make(home / "Games" / "a-game", "zed");
    const fs::path bob = make(home / "Games" / "a-game", "Bob");
    fs::create_directories(home / "Games" / "A-Z" / "drive_c" / "users" / "player");  // no FiveM here
    fs::create_directories(home / "Games" / "0-not-a-prefix");
    write_file(home / "Games" / "00-file", 1);
    EXPECT_EQ(found(), at(bob, "prefix Lutris"));
}

TEST_F(WinePrefixes, ThePlacesMayBeLinks) {
    // A library that Steam's list names may be a link, through ~/.steam/steam.
    make(out / "disk2/steamapps/compatdata/2/pfx");
    fs::create_directory_symlink(out / "disk2", out / "library");
    write_text(home / ".local/share/Steam/steamapps/libraryfolders.vdf", library_list(out / "library"));
    fs::create_directories(home / ".steam");
    fs::create_directory_symlink(home / ".local/share/Steam", home / ".steam" / "steam");
    EXPECT_EQ(found(), at(data_of(out / "library/steamapps/compatdata/2/pfx"), "prefix Steam Proton"));
    // Steam makes ~/.steam/steam a link to its folder; players move prefixes to other disks.
    make(home / ".local/share/Steam/steamapps/compatdata/1/pfx");
    EXPECT_EQ(found(), at(data_of(home / ".steam/steam/steamapps/compatdata/1/pfx"), "prefix Steam Proton"));
    make(out / "games" / "fivem");
    fs::create_directory_symlink(out / "games", home / "Games");
    EXPECT_EQ(found(), at(data_of(home / "Games" / "fivem"), "prefix Lutris"));
    make(out / "wine");
    fs::create_directory_symlink(out / "wine", home / ".wine");
    EXPECT_EQ(found(), at(data_of(home / ".wine"), "prefix Wine"));
    fs::create_directory_symlink(out / "wine", out / "link");
    wineprefix = (out / "link").string();
    EXPECT_EQ(found(), at(data_of(out / "link"), "$WINEPREFIX"));
}

// Steam's list in its older form, one library to a line, as long as the
// reader takes: some 70,000 libraries named `base`1, `base`2 and so on.
std::string longest_list(const std::string& base) {
    std::string text = "libraryfolders {\n";
    for (std::size_t i = 1; text.size() + 64 < MAX_LIBRARY_LIST_BYTES; ++i)
        text += std::to_string(i) + " " + base + std::to_string(i) + "\n";
    return text + "}\n";
}

TEST_F(WinePrefixes, SteamsListsCostAListingForEachLibraryTakenWhateverTheyHold) {
    const fs::path steams[] = {home / ".steam/steam", home / ".local/share/Steam",
                               home / ".var/app/com.valvesoftware.Steam/.local/share/Steam"};
    for (int i = 0; i < 3; ++i)
        write_text(steams[i] / "steamapps/libraryfolders.vdf", longest_list((out / std::to_string(i)).string() + "/"));
    UnixView view = UnixView::system();
    std::size_t listings = 0;
    view.names = [&, list = view.names](const fs::path& folder) {
        if (folder.filename() == "compatdata") ++listings;
        return list(folder);
    };
    EXPECT_EQ(find_in_wine_prefixes({std::nullopt, home.path().string()}, view), std::nullopt);
    // The three Steam folders, then the libraries taken from each list.
    EXPECT_EQ(listings, 3 + 3 * MAX_LIBRARIES_PER_LIST);
}

TEST_F(WinePrefixes, AtMostTheCapOfNewLibrariesFromEachList) {
    const fs::path library = out / "library";
    make(library / "steamapps/compatdata/1/pfx");
    const auto list_of = [](const std::vector<fs::path>& libraries) {
        std::string text = "\"libraryfolders\" {";
        for (std::size_t i = 0; i < libraries.size(); ++i)
            text += " \"" + std::to_string(i + 1) + "\" { \"path\" \"" + libraries[i].string() + "\" }";
        return text + " }";
    };
    const auto absent = [&](std::size_t count, const std::string& name = "absent") {
        std::vector<fs::path> libraries;
        for (std::size_t i = 0; i < count; ++i) libraries.push_back(out / (name + std::to_string(i)));
        return libraries;
    };
    const auto then = [](std::vector<fs::path> libraries, const fs::path& last) {
        libraries.push_back(last);
        return libraries;
    };
    const fs::path first_list = home / ".steam/steam/steamapps/libraryfolders.vdf";
    const fs::path second_list = home / ".local/share/Steam/steamapps/libraryfolders.vdf";
    const DataFolder in_library = at(data_of(library / "steamapps/compatdata/1/pfx"), "prefix Steam Proton");

    write_text(first_list, list_of(then(absent(MAX_LIBRARIES_PER_LIST - 1), library)));
    EXPECT_EQ(found(), in_library) << "the last library taken from a list";
    write_text(first_list, list_of(then(absent(MAX_LIBRARIES_PER_LIST), library)));
    EXPECT_EQ(found(), std::nullopt) << "the first library past the cap";
    // The cap holds for each list: another list may name it.
    write_text(second_list, list_of({library}));
    EXPECT_EQ(found(), in_library);
    fs::remove(second_list);
    // Libraries named again, and the Steam folders, are not taken again.
    std::vector<fs::path> again(3 * MAX_LIBRARIES_PER_LIST, out / "absent0");
    again.insert(again.end(), {home / ".steam/steam", home / ".local/share/Steam"});
    write_text(first_list, list_of(then(absent(1), out / "absent0")));
    write_text(second_list, list_of(then(then(again, home / ".steam/steam"), library)));
    EXPECT_EQ(found(), in_library);
}

// Players move a prefix, its drive_c, or a Proton game's folder to another
// disk and link it back: the search follows their own links there, and a run
// cleans the folder found through them.
TEST(WinePrefixSearch, APrefixThePlayerMovedAndLinkedBackIsFoundAndCleaned) {
    const struct {
        const char* what;
        fs::path prefix;  // below the home folder
        const char* method;
        std::vector<fs::path> moved;  // below the home folder, in this order
        std::vector<std::size_t> links;
    } cases[] = {
        {"a Lutris game folder", "Games/fivem", "prefix Lutris", {"Games/fivem"}, {PREFIX}},
        {"a Proton game's folder",
         ".local/share/Steam/steamapps/compatdata/1/pfx",
         "prefix Steam Proton",
         {".local/share/Steam/steamapps/compatdata/1"},
         {PROTON_GAME}},
        {"Proton's pfx",
         ".local/share/Steam/steamapps/compatdata/1/pfx",
         "prefix Steam Proton",
         {".local/share/Steam/steamapps/compatdata/1/pfx"},
         {PREFIX}},
        {"the drive_c of ~/.wine", ".wine", "prefix Wine", {".wine/drive_c"}, {DRIVE_C}},
        {"a Lutris game folder, then its drive_c",
         "Games/fivem",
         "prefix Lutris",
         {"Games/fivem", "Games/fivem/drive_c"},
         {DRIVE_C, PREFIX}},
    };
    for (const auto& c : cases) {
        TempDir home, out;
        const fs::path data = data_of(home / c.prefix);
        write_file(data / "cache" / "a", 10);
        write_file(data / "keep", 10);
        for (std::size_t i = 0; i < c.moved.size(); ++i) move_and_link_back(home / c.moved[i], out / std::to_string(i));
        const auto folder = find_in_wine_prefixes({std::nullopt, home.path().string()});
        EXPECT_EQ(folder, at(data, c.method, c.links)) << c.what;
        if (!folder) continue;
        EXPECT_TRUE(says(run_logs(known(*folder)), "✓ cache — sters (10 B eliberati)")) << c.what;
        EXPECT_FALSE(fs::exists(data / "cache")) << c.what;
        EXPECT_TRUE(fs::exists(data / "keep")) << c.what;
    }
}

// The files named `name` in the trees at `roots`, links not followed.
std::size_t files_named(const std::string& name, std::initializer_list<fs::path> roots) {
    std::size_t count = 0;
    for (const fs::path& root : roots)
        for (const auto& entry : fs::recursive_directory_iterator(root)) count += entry.path().filename() == name;
    return count;
}

// The run holds a folder found through a link to what each level was: the
// link still the player's and leading where it led, each directory still one.
TEST(WinePrefixSearch, TheRunHoldsAFolderFoundThroughALinkToIt) {
    const struct {
        const char* what;
        bool needs_root;
        std::function<void(const fs::path& game, const fs::path& out)> change;
    } cases[] = {
        {"drive_c's link repointed to a copy of it", false,
         [](auto& game, auto& out) {
             fs::copy(out / "drive_c", out / "copy", fs::copy_options::recursive);
             fs::remove(game / "drive_c");
             fs::create_directory_symlink(out / "copy", game / "drive_c");
         }},
        {"drive_c's link made again by another user", true,
         [](auto& game, auto& out) {
             fs::remove(game / "drive_c");
             fs::create_directory_symlink(out / "drive_c", game / "drive_c");
             give_away(game / "drive_c");
         }},
        {"drive_c moved back in place of its link", false,
         [](auto& game, auto& out) {
             fs::remove(game / "drive_c");
             fs::rename(out / "drive_c", game / "drive_c");
         }},
        {"the game folder above it now a link of the player's to the same folder", false,
         [](auto& game, auto& out) { move_and_link_back(game, out / "game"); }},
    };
    for (const auto& c : cases) {
        if (!runs_here(c.needs_root, c.what)) continue;
        TempDir home, out;
        const fs::path game = home / "Games" / "fivem", data = data_of(game);
        write_file(data / "cache" / "a", 10);
        move_and_link_back(game / "drive_c", out / "drive_c");
        const auto folder = find_in_wine_prefixes({std::nullopt, home.path().string()});
        ASSERT_EQ(folder, at(data, "prefix Lutris", {DRIVE_C})) << c.what;
        const KnownFolder held = known(*folder);
        c.change(game, out.path());
        const std::size_t caches = files_named("a", {home.path(), out.path()});
        EXPECT_TRUE(says(run_logs(held), "Folderul FiveM s-a schimbat de cand a fost gasit sau ales.")) << c.what;
        EXPECT_EQ(files_named("a", {home.path(), out.path()}), caches) << c.what;
    }
}

TEST(WinePrefixSearch, APlayersLinkIsTheUsersOwnToAFolder) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    write_file(dir / "file", 1);
    fs::create_directory_symlink(dir / "folder", dir / "to-folder");
    fs::create_symlink(dir / "file", dir / "to-file");
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_TRUE(is_players_link(dir / "to-folder"));
    for (const char* name : {"folder", "file", "to-file", "dangling", "absent"})
        EXPECT_FALSE(is_players_link(dir / name)) << name;
}

// Below the places the search follows no link but the player's own at a
// prefix and its drive_c: not another user's, nor one to another user's
// folder, nor the player's own at the users level or below it, where Wine
// links a user's Desktop and the like into the home folder.
TEST(WinePrefixSearch, NoOtherLinkBelowThePlacesIsFollowed) {
    const fs::path tail = "AppData/Local/FiveM/FiveM.app/data";
    const struct {
        const char* what;
        bool needs_root;
        std::function<void(const fs::path& home, const fs::path& out)> make;
    } cases[] = {
        {"a Lutris game folder that another user linked in", true,
         [&](auto& home, auto& out) {
             fs::create_directories(data_of(out / "pfx"));
             fs::create_directories(home / "Games");
             fs::create_directory_symlink(out / "pfx", home / "Games" / "fivem");
             give_away(home / "Games" / "fivem");
         }},
        {"a Lutris game folder linked to another user's folder", true,
         [&](auto& home, auto& out) {
             fs::create_directories(data_of(out / "pfx"));
             give_away(out / "pfx");
             fs::create_directories(home / "Games");
             fs::create_directory_symlink(out / "pfx", home / "Games" / "fivem");
         }},
        {"drive_c that another user linked in", true,
         [&](auto& home, auto& out) {
             fs::create_directories(data_of(out));
             fs::create_directories(home / ".wine");
             fs::create_directory_symlink(out / "drive_c", home / ".wine/drive_c");
             give_away(home / ".wine/drive_c");
         }},
        {"drive_c linked to another user's folder", true,
         [&](auto& home, auto& out) {
             fs::create_directories(data_of(out));
             give_away(out / "drive_c");
             fs::create_directories(home / ".wine");
             fs::create_directory_symlink(out / "drive_c", home / ".wine/drive_c");
         }},
        {"the user's folder, the player's link into the home", false,
         [&](auto& home, auto&) {
             fs::create_directories(home / "player" / tail);
             fs::create_directories(home / ".wine/drive_c/users");
             fs::create_directory_symlink(home / "player", home / ".wine/drive_c/users/player");
         }},
        {"AppData, the player's link into the home", false,
         [&](auto& home, auto&) {
             fs::create_directories(home / tail);
             fs::create_directories(home / ".wine/drive_c/users/player");
             fs::create_directory_symlink(home / "AppData", home / ".wine/drive_c/users/player/AppData");
         }},
        {"the data folder, the player's link", false,
         [&](auto& home, auto& out) {
             fs::create_directories(out / "data");
             fs::create_directories(data_of(home / ".wine").parent_path());
             fs::create_directory_symlink(out / "data", data_of(home / ".wine"));
         }},
        {"the data folder as a file", false, [&](auto& home, auto&) { write_file(data_of(home / ".wine"), 1); }},
        {"a library list that is a link", false,
         [&](auto& home, auto& out) {
             fs::create_directories(data_of(out / "lib/steamapps/compatdata/1/pfx"));
             write_text(out / "libraryfolders.vdf", library_list(out / "lib"));
             fs::create_directories(home / ".local/share/Steam/steamapps");
             fs::create_symlink(out / "libraryfolders.vdf", home / ".local/share/Steam/steamapps/libraryfolders.vdf");
         }},
        {"a library list that is a FIFO, which must not hold up the search", false,
         [&](auto& home, auto&) {
             fs::create_directories(home / ".local/share/Steam/steamapps");
             ASSERT_EQ(::mkfifo((home / ".local/share/Steam/steamapps/libraryfolders.vdf").c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        if (!runs_here(c.needs_root, c.what)) continue;
        TempDir home, out;
        c.make(home.path(), out.path());
        EXPECT_EQ(find_in_wine_prefixes({std::nullopt, home.path().string()}), std::nullopt) << c.what;
    }
}

TEST(WinePrefixSearch, OnlyAbsolutePlaces) {
    TempDir dir;
    fs::create_directories(data_of(dir / "pfx"));
    fs::create_directories(data_of(dir / ".wine"));
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // Wine refuses a relative WINEPREFIX, and a relative home folder is no home folder.
    EXPECT_EQ(find_in_wine_prefixes({"pfx", "."}), std::nullopt);
    EXPECT_EQ(find_in_wine_prefixes({"./pfx", std::nullopt}), std::nullopt);
    fs::current_path(before);
    EXPECT_EQ(find_in_wine_prefixes({std::nullopt, std::nullopt}), std::nullopt);
}

TEST(RegistryCommands, NoRegistryHere) {
    EXPECT_EQ(_path_from_registry(), std::nullopt);
    EXPECT_TRUE(registered_fivem_commands().empty());
}

}  // namespace
}  // namespace tarvex
