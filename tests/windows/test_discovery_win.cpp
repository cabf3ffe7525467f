// Discovery's Windows sources, run under Wine: the registry's fivem://
// command and the scan of drives.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "discovery.h"
#include "temp_dir.h"
#include "text.h"
#include "text_win.h"
#include "wine.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// ---- Registry and drive scan ----------------------------------------------------

class Registry : public ::testing::Test {
protected:
    static constexpr const wchar_t* USER_KEY = L"Software\\Classes\\fivem\\shell\\open\\command";
    static constexpr const wchar_t* CLASSES_KEY = L"fivem\\shell\\open\\command";
    // Deletes the whole fivem class, with the parent keys that put created on the way; a
    // registration that was there before goes too. The user's tree goes first because
    // HKEY_CLASSES_ROOT is a merged view in which it hides the machine's.
    ~Registry() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\fivem");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L"fivem");
    }
    // Writes the key's default value, the unnamed one, where the shell looks for a protocol's
    // command. A failed ASSERT returns from this helper only; the calling test goes on.
    static void put(HKEY root, const wchar_t* key, DWORD type, const std::wstring& value) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), ERROR_SUCCESS);
        // The size is in bytes and includes the terminating NUL, as the registry expects for
        // strings.
        ASSERT_EQ(RegSetValueExW(k, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                 DWORD((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    static void put_number(HKEY root, const wchar_t* key) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), ERROR_SUCCESS);
        const DWORD number = 7;
        RegSetValueExW(k, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        RegCloseKey(k);
    }
    // Makes the data folder that discovery looks for and returns the command line that would
    // register it. FiveM.exe itself is never created: the search must get by with the path in the
    // command and the folder beside it.
    std::wstring install(const fs::path& folder) {
        fs::create_directories(folder / "FiveM.app" / "data");
        return L"\"" + (folder / "FiveM.exe").wstring() + L"\" \"%1\"";
    }
    TempDir dir;
};

TEST_F(Registry, PerUserKeyFirstThenTheMachineWideOne) {
    EXPECT_EQ(_path_from_registry(), std::nullopt);
    // Written while no per-user key exists. Once there is one, Windows sends a value set through
    // HKEY_CLASSES_ROOT to the user's part instead, and the two sources would no longer be apart.
    put(HKEY_CLASSES_ROOT, CLASSES_KEY, REG_SZ, install(dir / "machine"));
    EXPECT_EQ(_path_from_registry(), path_text(dir / "machine" / "FiveM.app" / "data"));
    // A per-user key that yields no existing candidate does not end the search...
    put(HKEY_CURRENT_USER, USER_KEY, REG_SZ, L"\"" + (dir / "nowhere" / "FiveM.exe").wstring() + L"\"");
    EXPECT_EQ(_path_from_registry(), path_text(dir / "machine" / "FiveM.app" / "data"));
    // ...nor does one that holds no string; one that does, wins.
    put_number(HKEY_CURRENT_USER, USER_KEY);
    EXPECT_EQ(_path_from_registry(), path_text(dir / "machine" / "FiveM.app" / "data"));
    put(HKEY_CURRENT_USER, USER_KEY, REG_SZ, install(dir / "user"));
    EXPECT_EQ(_path_from_registry(), path_text(dir / "user" / "FiveM.app" / "data"));
}

TEST_F(Registry, ExpandableStringsAreReadButNotExpanded) {
    put(HKEY_CURRENT_USER, USER_KEY, REG_EXPAND_SZ, install(dir / "%TARVEX_NOT_EXPANDED%"));
    // With the variable set, an expanded path would lead to a folder "elsewhere" that was never
    // made, so an expansion cannot go unnoticed.
    ScopedEnv variable("TARVEX_NOT_EXPANDED", "elsewhere");
    EXPECT_EQ(registered_fivem_commands()[0], narrow(install(dir / "%TARVEX_NOT_EXPANDED%")));
    EXPECT_EQ(_path_from_registry(), path_text(dir / "%TARVEX_NOT_EXPANDED%" / "FiveM.app" / "data"));
}

TEST(DriveScan, FakeDrivesInDriveOrder) {
    if (!std::getenv("TARVEX_FAKE_DRIVES")) GTEST_SKIP() << "the test script makes drives D: and E:";
    std::vector<std::string> asked;
    // Records each path asked for before answering, so that the order of the scan can be checked
    // as well as its result.
    const IsDirectory probe = [&](const std::string& p) {
        asked.push_back(p);
        return is_existing_directory(path_from_text(p));
    };
    EXPECT_EQ(scan_drives(probe), R"(D:\Games\FiveM\FiveM.app\data)");
    EXPECT_EQ(asked.front(), "C:\\");
    // find returns end() for a path never asked for, so comparing with end() - 1 demands both that
    // it was asked for and that it was not the last.
    EXPECT_TRUE(std::find(asked.begin(), asked.end(), R"(D:\FiveM\FiveM.app\data)") < asked.end() - 1);
    // The hit is the last path asked for: the scan stops there and goes on to no further drive.
    EXPECT_EQ(asked.back(), R"(D:\Games\FiveM\FiveM.app\data)");
    DiscoveryProbes probes{
        [] { return std::optional<std::string>(); }, [] { return std::optional<std::string>(); }, probe, true, {}};
    // The first two probes find nothing and LOCALAPPDATA is out of the way, which leaves the drive
    // scan to give the answer.
    ScopedEnv no_local("LOCALAPPDATA", nullptr);
    EXPECT_EQ(find_fivem_data(probes), (DataFolder{R"(D:\Games\FiveM\FiveM.app\data)", "scanare partitii"}));
}

}  // namespace
}  // namespace tarvex
