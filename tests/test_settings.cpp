#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "branding.h"
#include "settings.h"
#include "temp_dir.h"
#include "text.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

class Settings : public ::testing::Test {
protected:
    TempDir appdata;
    TempDir folders;
    ScopedEnv env{"APPDATA", path_text(appdata.path()).c_str()};
    fs::path file = appdata / "TarvexRPG" / "cache_cleaner.json";
};

TEST(SettingDocument, WrittenFormByteForByte) {
    const std::string backslashes = R"(D:\Games\FiveM\FiveM.app\data)";
    EXPECT_EQ(setting_document(backslashes), R"({"data_path": "D:\\Games\\FiveM\\FiveM.app\\data"})");
    EXPECT_EQ(setting_document(backslashes).size(), 50u);
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"a\"b/c", R"({"data_path": "a\"b/c"})"},
        {"\b\f\n\r\t", R"({"data_path": "\b\f\n\r\t"})"},
        {std::string("\x01\x1f\x7f", 3), R"({"data_path": "\u0001\u001f\u007f"})"},
        {"C:\\Jocuri\\ă", R"({"data_path": "C:\\Jocuri\\\u0103"})"},
        {"ș ț é", R"({"data_path": "\u0219 \u021b \u00e9"})"},
        {"🎮", R"({"data_path": "\ud83c\udfae"})"},
        {"", R"({"data_path": ""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(setting_document(c.in), c.out) << c.in;
}

TEST(SettingDocument, WhatCountsAsASetting) {
    const struct {
        std::string bytes;
        std::optional<std::string> value;
    } cases[] = {
        {R"({"data_path": "/x"})", "/x"},
        {" \n\t{\"data_path\":\"/x\",\"other\":[1,{\"data_path\":2}]}\r\n ", "/x"},
        {R"({"data_path": "C:/Games//x"})", "C:/Games//x"},  // exactly as stored
        {"", std::nullopt},
        {"\xEF\xBB\xBF{\"data_path\": \"/x\"}", std::nullopt},
        {R"({"data_path": "/x"} x)", std::nullopt},
        {R"({"data_path": "/x"}{})", std::nullopt},
        {R"(["/x"])", std::nullopt},
        {R"("/x")", std::nullopt},
        {R"({"data_path": ""})", std::nullopt},
        {R"({"other": "/x"})", std::nullopt},
        {R"({"data_path": 5})", std::nullopt},
        {R"({"data_path": null})", std::nullopt},
        {R"({"data_path": ["/x"]})", std::nullopt},
        {R"({"data_path": {"a": "/x"}})", std::nullopt},
        {R"({"data_path": "/x", "data_path": "/y"})", std::nullopt},
        {R"({"data_path": "\ud800"})", std::nullopt},
        {"{\"data_path\": \"/\xff\"}", std::nullopt},
        {"{\"data_path\": \"/x\"", std::nullopt},
        {std::string(100000, '['), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_setting_document(c.bytes), c.value) << c.bytes.substr(0, 60);
}

TEST_F(Settings, RoundTripOfNonAsciiNamesAndSavingTwice) {
    const fs::path chosen = folders / path_from_text("Jocuri ășț 🎮") / "FiveM.app" / "data";
    fs::create_directories(chosen);
    save_path(path_text(chosen));
    EXPECT_EQ(load_saved_path(), path_text(chosen));
    const std::string bytes = read_all(file);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return c < 0x80; }));

    const fs::path other = folders / "other";
    fs::create_directories(other);
    save_path(path_text(other));
    EXPECT_EQ(read_all(file), setting_document(path_text(other)));
    EXPECT_EQ(load_saved_path(), path_text(other));
    EXPECT_FALSE(fs::exists(path_text(file) + ".tmp"));
}

TEST_F(Settings, NoFileMeansNoSettingAndNothingCreated) {
    EXPECT_EQ(load_saved_path(), std::nullopt);
    EXPECT_FALSE(fs::exists(appdata / "TarvexRPG"));
}

TEST_F(Settings, BadFilesAreNoSettingAndStayUntouched) {
    fs::create_directories(folders / "plain");
    write_all(folders / "a-file", "x");
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = char(random());
    const std::string contents[] = {
        "",
        noise,
        "{\"data_path\": \"" + std::string(10 * 1024 * 1024, 'a') + "\"}",
        std::string(100000, '['),
        R"({"data_path": ")" + path_text(folders / "gone") + "\"}",
        R"({"data_path": ")" + path_text(folders / "a-file") + "\"}",
        "\xEF\xBB\xBF" + setting_document(path_text(folders / "plain")),
    };
    for (const std::string& bytes : contents) {
        write_all(file, bytes);
        EXPECT_EQ(load_saved_path(), std::nullopt) << bytes.substr(0, 40);
        EXPECT_EQ(read_all(file), bytes);
    }
}

TEST_F(Settings, ASettingPathThatIsAFolderIsNoSettingAndCannotBeSaved) {
    fs::create_directories(file);
    EXPECT_EQ(load_saved_path(), std::nullopt);
    save_path("/x");
    EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(Settings, AFailedSaveKeepsTheEarlierSettingWhole) {
    fs::create_directories(folders / "kept");
    save_path(path_text(folders / "kept"));
    const std::string before = read_all(file);
    // The temporary file cannot be made: a folder stands in its place.
    fs::create_directories(path_text(file) + ".tmp" + "/blocker");
    save_path(path_text(folders / "new"));
    EXPECT_EQ(read_all(file), before);
    EXPECT_EQ(load_saved_path(), path_text(folders / "kept"));
}

TEST(SettingsLocation, AppDataOrTheHomeDirectory) {
    TempDir home;
    ScopedEnv h(IS_WINDOWS ? "USERPROFILE" : "HOME", path_text(home.path()).c_str());
    for (const char* appdata : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv a("APPDATA", appdata);
        EXPECT_EQ(_config_path(), path_text(home / "TarvexRPG" / "cache_cleaner.json"));
        fs::create_directories(home / "d");
        save_path(path_text(home / "d"));
        EXPECT_EQ(load_saved_path(), path_text(home / "d"));
    }
    // APPDATA naming a file: the folder cannot be made, nothing is saved or read.
    testing::write_file(home / "notadir", 1);
    ScopedEnv a("APPDATA", path_text(home / "notadir").c_str());
    save_path(path_text(home / "d"));
    EXPECT_EQ(load_saved_path(), std::nullopt);
    EXPECT_EQ(fs::file_size(home / "notadir"), 1u);
}

}  // namespace
}  // namespace tarvex
