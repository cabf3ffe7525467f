// UTF-8 as the engine reads it, and paths as text: what is not text in a
// name (bytes on POSIX, an unpaired surrogate on Windows) must survive the
// trip to text and back, and never turn into a neighbour's name.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "temp_dir.h"
#include "text.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using namespace std::string_view_literals;

// Pins down how text is read at three levels: one decoding step at an offset, a verdict on a whole
// text, and the trip of a path to text and back. The levels differ in strictness: decode_utf8
// accepts the three-byte form of a surrogate, is_utf8 refuses it. A name that is not text
// therefore gives a string that fails is_utf8, and path_from_text must still rebuild the same path
// from it. Lowering of ASCII letters is checked last.
TEST(DecodeUtf8, ShortestFormsUpToTheLastCodePointAndNothingElse) {
    const struct {
        const char* what;
        std::string_view text;
        std::size_t at;
        char32_t code_point;
        // Bytes the step takes up. 0 means nothing could be decoded, which tells a failure from
        // NUL: code point 0 with length 1.
        std::size_t length;
    } cases[] = {
        {"ASCII", "A", 0, U'A', 1},
        {"NUL is a character", "\0"sv, 0, 0, 1},
        {"two bytes", "\xC3\xA9", 0, U'é', 2},
        {"three bytes", "\xE2\x82\xAC", 0, U'€', 3},
        {"four bytes", "\xF0\x9F\x8E\xAE", 0, U'🎮', 4},
        {"the last code point", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
        {"from the middle of the text", "a\xC3\xA9", 1, U'é', 2},
        {"a surrogate's form, as it stands", "\xED\xA0\x80", 0, 0xD800, 3},
        {"a byte that starts nothing", "\xFF", 0, 0, 0},
        {"a continuation byte alone", "\x80", 0, 0, 0},
        {"two bytes where one does (C0)", "\xC0\xAF", 0, 0, 0},
        {"two bytes where one does (C1)", "\xC1\xBF", 0, 0, 0},
        {"three bytes where two do", "\xE0\x9F\xBF", 0, 0, 0},
        {"four bytes where three do", "\xF0\x8F\xBF\xBF", 0, 0, 0},
        {"past the last code point", "\xF4\x90\x80\x80", 0, 0, 0},
        {"a lead byte past F4", "\xF5\x80\x80\x80", 0, 0, 0},
        {"cut short by the text's end", "\xE2\x82", 0, 0, 0},
        {"a continuation missing", "\xC3(", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Utf8Step step = decode_utf8(c.text, c.at);
        EXPECT_EQ(step.length, c.length) << c.what;
        // The code point of a failed step is not compared, so the zeros in those rows promise
        // nothing about it.
        if (c.length) {
            EXPECT_EQ(step.code_point, c.code_point) << c.what;
        }
    }
}

TEST(IsUtf8, WholeTextWithoutSurrogates) {
    const struct {
        std::string_view text;
        bool utf8;
    } cases[] = {
        {"", true},           {"FiveM.app", true},          {"Jocuri ășț 🎮", true},
        {"FiveM\xFF", false}, {"FiveM\xED\xA0\x80", false}, {"FiveM\xF4\x90\x80\x80", false},
        {"FiveM\xC3", false}, {"\xC0\xAF", false},
    };
    // PrintToString escapes bytes that are not printable text, so a row with broken UTF-8 stays
    // legible in the failure message.
    for (const auto& c : cases) EXPECT_EQ(is_utf8(c.text), c.utf8) << ::testing::PrintToString(std::string(c.text));
}

TEST(PathText, TextIsUtf8AndEveryNameComesBackAsItself) {
    const fs::path unicode(u8"Jocuri ășț 🎮");
    EXPECT_EQ(path_text(unicode), "Jocuri ășț 🎮");
    // EF BF BD is U+FFFD, the character commonly put in place of what cannot be converted. Were
    // not_text_name converted that way, it would give this same text, and the two names could no
    // longer be told apart.
    EXPECT_EQ(path_text(testing::look_alike_name()), "FiveM\xEF\xBF\xBD");
    const std::string not_text = path_text(testing::not_text_name());
    EXPECT_FALSE(is_utf8(not_text));
    EXPECT_NE(not_text, path_text(testing::look_alike_name()));
    for (const fs::path& p : {unicode, testing::not_text_name(), testing::look_alike_name()})
        EXPECT_EQ(path_from_text(path_text(p)), p) << path_text(p);
}

// Ă and ă are made of bytes above 0x7F, so they must come through unchanged, each in its own case.
TEST(AsciiLower, OnlyAsciiCapitals) { EXPECT_EQ(ascii_lower("FiveM_GTAProcess.EXE Ăă"), "fivem_gtaprocess.exe Ăă"); }

}  // namespace
}  // namespace tarvex
