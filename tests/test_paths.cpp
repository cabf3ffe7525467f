/*
 * Checks the path rules on text: normalising, telling absolute from relative, taking a parent,
 * reading the executable out of a registered command and listing the data folders to try for it.
 * The style is an argument, so one run covers both Windows and POSIX rules. The last two steps
 * form a chain: the executable found in a command is what the candidates are built from.
 */
#include <gtest/gtest.h>

#include "paths.h"

namespace tarvex {
namespace {

TEST(NormalisePath, WindowsRules) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"D:/Games//FiveM/./x/../FiveM.app/data/", R"(D:\Games\FiveM\FiveM.app\data)"},
        {R"(C:\Users\Ana\AppData\Local\FiveM\FiveM.app\data)", R"(C:\Users\Ana\AppData\Local\FiveM\FiveM.app\data)"},
        {"C:/", "C:\\"},
        {"C:\\\\", "C:\\"},
        {"C:\\..\\..", "C:\\"},
        {"C:", "C:"},
        {"C:\\FiveM\\..", "C:\\"},
        {R"(\\server\share\FiveM\..\data\)", R"(\\server\share\data)"},
        {"//server/share//FiveM.app/data", R"(\\server\share\FiveM.app\data)"},
        {R"(\\?\C:\very\long\.\path)", R"(\\?\C:\very\long\.\path)"},
        {"relative/./x/..", "relative"},
        {"../up", R"(..\up)"},
        {".", "."},
        {"", "."},
        {R"(C:\Jocuri\ăștț\data)", R"(C:\Jocuri\ăștț\data)"},
        // Still relative: the segment that reads like a drive is no drive.
        {R"(x\..\a:b)", R"(.\a:b)"},
        {R"(.\a:b\.)", R"(.\a:b)"},
        {R"(\:x\.)", R"(\:x)"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_path(c.in, PathStyle::windows), c.out) << c.in;
}

// In a/../.. the first ".." cancels a and the second has nothing left to remove, so it stays;
// after a root it is dropped instead. A doubled leading slash shrinks to one here, where the
// Windows rules keep it as a share.
TEST(NormalisePath, PosixRules) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/home/ana//.local/./FiveM/../FiveM.app/data/", "/home/ana/.local/FiveM.app/data"},
        {"//home///ana", "/home/ana"},
        {"/", "/"},
        {"/..", "/"},
        {"a\\b", "a\\b"},  // a backslash is an ordinary character here
        {"a/../..", ".."},
        {"", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_path(c.in, PathStyle::posix), c.out) << c.in;
}

TEST(AbsolutePath, OnlyAPathThatNeedsNoWorkingFolder) {
    const struct {
        const char* path;
        // Windows needs a drive with a separator after it, or two leading separators;
        // //server/share passes under both styles because POSIX asks only for a leading slash.
        bool windows;
        bool posix;
    } cases[] = {
        {R"(C:\Games\FiveM.app\data)", true, false},
        {"c:/Games", true, false},
        {R"(\\server\share\data)", true, false},
        {"//server/share", true, true},
        {R"(\\?\C:\very\long)", true, false},
        {"/home/ana/data", false, true},
        {R"(C:data)", false, false},       // relative to drive C's working folder
        {R"(\Games\data)", false, false},  // relative to the working drive
        {".", false, false},
        {"data", false, false},
        {"../data", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_absolute_path(c.path, PathStyle::windows), c.windows) << c.path;
        EXPECT_EQ(is_absolute_path(c.path, PathStyle::posix), c.posix) << c.path;
    }
}

TEST(ParentPath, KeepsRootsWhole) {
    constexpr auto win = PathStyle::windows;
    EXPECT_EQ(parent_path(R"(D:\Games\FiveM\FiveM.exe)", win), R"(D:\Games\FiveM)");
    EXPECT_EQ(parent_path(R"(C:\FiveM.exe)", win), "C:\\");
    // A root is its own parent, so a loop that climbs folders has to stop once the result no
    // longer changes.
    EXPECT_EQ(parent_path("C:\\", win), "C:\\");
    EXPECT_EQ(parent_path("C:/Games/FiveM.exe", win), R"(C:\Games)");
    EXPECT_EQ(parent_path(R"(\\srv\share\FiveM.exe)", win), R"(\\srv\share\)");
    // The ending slash counts as the last separator, so only it is cut off and the folder itself
    // remains.
    EXPECT_EQ(parent_path("/opt/fivem/", PathStyle::posix), "/opt/fivem");
}

TEST(RegisteredCommand, ExecutablePath) {
    // 3 + 5000 + 10 = 5013 characters, far beyond the classic Windows limit of 260, to show that
    // nothing is truncated.
    const std::string long_path = "C:\\" + std::string(5000, 'a') + "\\FiveM.exe";
    const struct {
        std::string command;
        // Empty when the command yields no absolute path: C:FiveM.exe depends on a working folder,
        // and %LOCALAPPDATA% is not expanded.
        std::optional<std::string> exe;
    } cases[] = {
        {R"("D:\Games\FiveM\FiveM.exe" "%1")", R"(D:\Games\FiveM\FiveM.exe)"},
        {R"(   "D:\Games\FiveM\FiveM.exe" "%1"  )", R"(D:\Games\FiveM\FiveM.exe)"},
        {R"("D:\Games\FiveM\FiveM.exe %1)", R"(D:\Games\FiveM\FiveM.exe %1)"},  // never closed
        {R"(D:\My Games\FiveM\FiveM.exe "%1")", R"(D:\My)"},                    // cut at the first space
        {"C:\\FiveM\\FiveM.exe\t-x", "C:\\FiveM\\FiveM.exe\t-x"},               // a tab does not cut
        {R"(\\server\share\FiveM.exe %1)", R"(\\server\share\FiveM.exe)"},
        {"c:/fivem/FiveM.exe", "c:/fivem/FiveM.exe"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {R"("")", std::nullopt},
        {R"("" "%1")", std::nullopt},
        {R"(FiveM\FiveM.exe "%1")", std::nullopt},
        {R"(C:FiveM.exe)", std::nullopt},
        {R"(%LOCALAPPDATA%\FiveM\FiveM.exe)", std::nullopt},
        {long_path, long_path},
    };
    for (const auto& c : cases) EXPECT_EQ(executable_of_command(c.command), c.exe) << c.command;
}

TEST(RegisteredCommand, CandidatesInOrder) {
    EXPECT_EQ(
        data_folder_candidates(R"(D:\Games\FiveM\FiveM.exe)"),
        (std::vector<std::string>{R"(D:\Games\FiveM\FiveM.app\data)", R"(D:\Games\FiveM\data)", R"(D:\Games\data)"}));
    // Directly under a drive root the last two coincide.
    EXPECT_EQ(data_folder_candidates(R"(C:\FiveM.exe)"),
              (std::vector<std::string>{R"(C:\FiveM.app\data)", R"(C:\data)", R"(C:\data)"}));
    // D:\My is what an unquoted D:\My Games\... command is cut to; its parent is D:\, so the
    // candidates land in the drive root.
    EXPECT_EQ(data_folder_candidates(R"(D:\My)"),
              (std::vector<std::string>{R"(D:\FiveM.app\data)", R"(D:\data)", R"(D:\data)"}));
}

}  // namespace
}  // namespace tarvex
