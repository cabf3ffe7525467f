// Reading Steam's list of its libraries (libraryfolders.vdf).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "steam_library.h"

namespace tarvex {
namespace {

// Feeds steam_library_paths whole texts and compares the returned list, order included. A row
// pairs a text with the paths expected from it. Together they fix that a path comes either
// straight from a numbered key or from the path key in that key's block, and that a fault ends the
// reading but keeps the paths found before it.
TEST(SteamLibraryList, PathsOfBothFormsInOrder) {
    using namespace std::string_view_literals;
    const struct {
        const char* what;
        // A view, not a C string: the row with a NUL byte uses the sv suffix to keep its full
        // length. As a plain literal it would be cut off inside "/a, and "/c" would never be read.
        std::string_view vdf;
        std::vector<std::string> paths;
    } cases[] = {
        {"the current form, with the apps of each library",
         R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/u/.local/share/Steam"
		"label"		""
		"apps"
		{
			"228980"		"1"
		}
	}
	"1" { "path" "/mnt/games/SteamLibrary" "contentid" "2" }
})",
         {"/home/u/.local/share/Steam", "/mnt/games/SteamLibrary"}},
        {"the older form, with its counters",
         R"("LibraryFolders" { "TimeNextStatsReport" "1" "ContentStatsID" "-2" "1" "/mnt/a" "2" "/mnt/b" })",
         {"/mnt/a", "/mnt/b"}},
        {"escapes, comments and words without quotes",
         R"(// written by hand
libraryfolders { 1 { path "/mnt/say \"hi\"\\x\q" // the disk
} })",
         {"/mnt/say \"hi\"\\x\\q"}},
        {"keys of any case", R"("LIBRARYFOLDERS" { "3" { "PATH" "/mnt/c" } })", {"/mnt/c"}},
        {"only numbered entries, only at their level",
         R"("libraryfolders" { "x" { "path" "/no" } "1" { "apps" { "path" "/no" } "path" "/yes" } "path" "/no" })",
         {"/yes"}},
        {"another top block", R"("other" { "1" { "path" "/no" } })", {}},
        {"nothing after a fault: an unclosed quote",
         "\"libraryfolders\" { \"1\" { \"path\" \"/a\" } \"2\" { \"path\" \"/b",
         {"/a"}},
        {"nothing after a fault: a stray brace", R"("libraryfolders" { "1" "/a" } } "x" { "1" "/b" })", {"/a"}},
        {"nothing after a fault: a block without a key", R"("libraryfolders" { "1" "/a" { "1" "/b" } })", {"/a"}},
        {"a name with a NUL byte, and an empty one",
         "\"libraryfolders\" { \"1\" \"/a\0b\" \"2\" \"\" \"3\" \"/c\" }"sv,
         {"/c"}},
        {"nothing at all", "", {}},
    };
    // A mismatch does not end the loop, so the row's name is needed to tell which text failed.
    for (const auto& c : cases) EXPECT_EQ(steam_library_paths(c.vdf), c.paths) << c.what;
}

}  // namespace
}  // namespace tarvex
