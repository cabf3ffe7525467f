#include <gtest/gtest.h>

#include <chrono>

#include "process_control.h"

namespace tarvex {
namespace {

TEST(Tasklist, ImageNameOfOneLine) {
    const struct {
        const char* line;
        const char* name;
    } cases[] = {
        {R"("FiveM.exe","1234","Console","1","250,000 K")", "FiveM.exe"},
        {R"("  FiveM.exe  ","1","Console")", "FiveM.exe"},
        {R"( "FiveM.exe","1","Console")", "\"FiveM.exe"},  // quotes go before blanks
        {"FiveM.exe", "FiveM.exe"},                        // no separator: the whole line
        {R"("a","b","c")", "a"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tasklist_image_name(c.line), c.name) << c.line;
}

TEST(Tasklist, WhichNamesAreFiveMs) {
    for (const char* yes : {"FiveM.exe", "fivem.exe", "FIVEM_GTAPROCESS.EXE", "FiveM_ChromeBrowser.exe",
                            "FiveM_DumpServer.exe", "CitizenFX_SubProcess.exe", "fivem_b2944_GTAProcess.exe",
                            "FiveM_b", "FIVEM_Banything"})
        EXPECT_TRUE(is_fivem_image(yes)) << yes;
    for (const char* no : {"", "FiveM", "FiveM.exe.bak", "explorer.exe", "fivem_a.exe", "\"FiveM.exe", "GTA5.exe"})
        EXPECT_FALSE(is_fivem_image(no)) << no;
}

TEST(Tasklist, ListKeepsFirstAppearanceAndExactCase) {
    const std::string output =
        "\"System\",\"4\",\"Services\",\"0\",\"144 K\"\r\n"
        "\r\n"
        "\"FiveM.exe\",\"10\",\"Console\",\"1\",\"1 K\"\r\n"
        "   \n"
        "\"FiveM_b2944_GTAProcess.exe\",\"11\",\"Console\",\"1\",\"1 K\"\r"
        "\"FiveM.exe\",\"12\",\"Console\",\"1\",\"1 K\"\n"
        "\"fivem.exe\",\"13\",\"Console\",\"1\",\"1 K\"\n"
        "notepad.exe\n"
        "\"CitizenFX_SubProcess.exe\",\"14\",\"Console\",\"1\",\"1 K\"";
    EXPECT_EQ(fivem_processes_in(output),
              (std::vector<std::string>{"FiveM.exe", "FiveM_b2944_GTAProcess.exe", "fivem.exe",
                                        "CitizenFX_SubProcess.exe"}));
    EXPECT_TRUE(fivem_processes_in("").empty());
}

TEST(WindowsArguments, QuotedByTheCommandLineRules) {
    const struct {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"/F", "/F"},
        {"FiveM.exe", "FiveM.exe"},
        {"", "\"\""},
        {"two words.exe", "\"two words.exe\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(C:\my dir\)", R"("C:\my dir\\")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
}

#ifndef _WIN32
TEST(ProcessControl, NothingIsListedOrStoppedHereButTheWaitHolds) {
    EXPECT_TRUE(running_fivem_processes().empty());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(kill_fivem().empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}
#endif

}  // namespace
}  // namespace tarvex
