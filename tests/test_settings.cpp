#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix_child.h"
#endif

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

// The names in a folder, in order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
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

TEST(SettingDocument, AValueLongerThanAnyPathIsNoSetting) {
    const auto document = [](const std::string& value) { return "{\"data_path\": \"" + value + "\"}"; };
    const std::string emoji = "\xF0\x9F\x8E\xAE";  // two UTF-16 units
    std::string pairs;
    for (std::size_t i = 0; i < MAX_PATH_UNITS / 2; ++i) pairs += emoji;
    const struct {
        std::string value;
        bool accepted;
    } cases[] = {
        {std::string(MAX_PATH_UNITS, 'a'), true},
        {std::string(MAX_PATH_UNITS + 1, 'a'), false},
        {pairs + "a", true},
        {pairs + emoji, false},
        {std::string(MAX_PATH_UNITS, '\xC3'), false},  // not UTF-8 at all
    };
    for (const auto& c : cases) {
        const auto parsed = parse_setting_document(document(c.value));
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.value.size();
        if (c.accepted) {
            EXPECT_EQ(*parsed, c.value);
        }
    }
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

// Such a name has no JSON form that reads back as itself; a look-alike saved
// in its place would name another folder at the next start.
TEST_F(Settings, ANameThatIsNotTextIsNotSaved) {
    fs::create_directories(folders / "kept");
    save_path(path_text(folders / "kept"));
    const std::string before = read_all(file);
    const fs::path odd = folders / testing::not_text_name();
    save_path(path_text(odd));
    EXPECT_EQ(read_all(file), before);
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

TEST_F(Settings, AFolderThatIsNotAbsoluteIsNoSetting) {
    // Hand-edited: a relative folder would be found from wherever the program
    // happened to start. An absolute one is used exactly as stored.
    fs::create_directories(folders / "kept" / "data");
    const fs::path before = fs::current_path();
    fs::current_path(folders / "kept");
    for (const char* relative : {".", "data", "./data/", "../kept"}) {
        write_all(file, setting_document(relative));
        EXPECT_EQ(load_saved_path(), std::nullopt) << relative;
    }
    const std::string stored = path_text(folders.path()) + "//kept/./data/";
    write_all(file, setting_document(stored));
    EXPECT_EQ(load_saved_path(), stored);
    fs::current_path(before);
}

TEST_F(Settings, OnlyAFileUpToTheSizeLimitIsRead) {
    fs::create_directories(folders / "kept");
    const std::string setting = setting_document(path_text(folders / "kept"));
    // White space after the document is allowed; a file past the limit is not read at all.
    write_all(file, setting + std::string(MAX_SETTING_BYTES - setting.size(), ' '));
    EXPECT_EQ(load_saved_path(), path_text(folders / "kept"));
    write_all(file, setting + std::string(MAX_SETTING_BYTES - setting.size() + 1, ' '));
    EXPECT_EQ(load_saved_path(), std::nullopt);
}

#ifndef _WIN32
// A FIFO, a device and a folder in the setting file's place: no setting, and
// no wait. Each read runs on its own thread with a time bound; a read that
// hangs on the FIFO is let go by a writer afterwards, so the test ends either way.
TEST_F(Settings, SomethingOtherThanAFileIsNoSettingAndNeverBlocks) {
    fs::create_directories(folders / "kept");
    const std::string setting = setting_document(path_text(folders / "kept"));
    const auto load_within = [&](const char* what) {
        auto pending = std::async(std::launch::async, load_saved_path);
        const bool prompt = pending.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!prompt && fs::is_fifo(file)) {
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                (void)!::write(writer, setting.data(), setting.size());
                ::close(writer);
            }
        }
        EXPECT_TRUE(prompt) << what << ": the read waited";
        EXPECT_EQ(pending.get(), std::nullopt) << what;
    };
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    load_within("a FIFO");
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        fs::remove(file);
        fs::create_symlink(device, file);
        load_within(device);
    }
    fs::remove(file);
    fs::create_directory_symlink(folders / "kept", file);
    load_within("a link to a folder");
    // A link to a regular file is read as the file.
    fs::remove(file);
    write_all(folders / "real.json", setting);
    fs::create_symlink(folders / "real.json", file);
    EXPECT_EQ(load_saved_path(), path_text(folders / "kept"));
}
#endif

TEST_F(Settings, ASettingPathThatIsAFolderIsNoSettingAndCannotBeSaved) {
    fs::create_directories(file);
    EXPECT_EQ(load_saved_path(), std::nullopt);
    save_path("/x");
    EXPECT_TRUE(fs::is_directory(file));
    // The temporary file of the save that failed is gone too.
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"cache_cleaner.json"});
}

TEST_F(Settings, AFailedSaveKeepsTheEarlierSettingWhole) {
    fs::create_directories(folders / "kept");
    save_path(path_text(folders / "kept"));
    const std::string before = read_all(file);
    const fs::path dir = file.parent_path();
#ifdef _WIN32
    // The setting held open without leave to delete it: the temporary file cannot replace it.
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    save_path(path_text(folders / "new"));
    CloseHandle(held);
#else
    // No temporary file can be made: the folder is no longer writable (and root saves as nobody).
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
    const int saved = testing::in_child([&] {
        CHILD_CHECK(testing::become_nobody());
        save_path(path_text(folders / "new"));
        return 0;
    });
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(saved, 0);
#endif
    EXPECT_EQ(read_all(file), before);
    EXPECT_EQ(load_saved_path(), path_text(folders / "kept"));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"cache_cleaner.json"});
}

// Whatever stands at a name the temporary file might have is never opened:
// each save makes a new file of its own. Here something stands at the name
// that every save once used.
TEST_F(Settings, TheTemporaryFileIsAlwaysANewOneOfTheSavesOwn) {
    fs::create_directories(folders / "kept");
    const std::string setting = setting_document(path_text(folders / "kept"));
    const fs::path dir = file.parent_path();
    const fs::path squatted = path_text(file) + ".tmp";
    const fs::path notes = folders / "notes.txt";
    fs::create_directories(dir);
    write_all(notes, "precious");
    const struct {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;
    } cases[] = {
        // Once truncated and filled with the setting, then renamed over it.
        {"a hard link to another file of the user's", [&] { fs::create_hard_link(notes, squatted); },
         [&] {
             EXPECT_EQ(read_all(notes), "precious");
             EXPECT_EQ(read_all(squatted), "precious");
         }},
        // Once the save failed here.
        {"a folder", [&] { fs::create_directories(squatted / "inside"); },
         [&] { EXPECT_TRUE(fs::is_directory(squatted / "inside")); }},
#ifndef _WIN32
        {"a link to another file of the user's", [&] { fs::create_symlink(notes, squatted); },
         [&] {
             EXPECT_TRUE(fs::is_symlink(squatted));
             EXPECT_EQ(read_all(notes), "precious");
         }},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        save_path(path_text(folders / "kept"));
        EXPECT_EQ(read_all(file), setting);
        c.check();
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"cache_cleaner.json", "cache_cleaner.json.tmp"}));
        fs::remove_all(squatted);
        fs::remove(file);
    }
}

#ifndef _WIN32
// A FIFO there once held the save, and with it the window, for ever. A reader
// is kept at its other end here, so a save that opens it fails the test
// rather than hangs.
TEST_F(Settings, AFifoWhereTheTemporaryFileWasIsNeverOpened) {
    fs::create_directories(folders / "kept");
    const fs::path squatted = path_text(file) + ".tmp";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(squatted.c_str(), 0600), 0);
    const int reader = ::open(squatted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    save_path(path_text(folders / "kept"));
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the save wrote into the FIFO";
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(squatted));
    EXPECT_EQ(load_saved_path(), path_text(folders / "kept"));
}
#endif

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
