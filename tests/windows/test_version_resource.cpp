// The version resource and the manifest every Windows program of the
// project carries, read back as Windows reads them.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "text_win.h"
#include "version.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

// ---- Version resource -----------------------------------------------------------

TEST(VersionResource, EveryFieldAsPublished) {
    wchar_t self[MAX_PATH];
    // A null module means the running program, so the test reads the resources linked into its own
    // executable.
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The size is 0 when the file has no version resource; the assertion then ends the test before
    // an empty buffer is read.
    const DWORD size = GetFileVersionInfoSizeW(self, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, info.data()));
    const auto field = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        // The block's name is a language and a code page in hexadecimal: 0409 is US English, 04B0
        // is 1200, Unicode.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        // On success `value` points into `info`, so nothing is freed here; a field that is absent
        // reads as an empty string.
        if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            return std::string();
        // The length counts the closing null: "Tarvex RPG" comes as 11 and is cut to 10. A length
        // of 0 is tested first, so value[-1] is never read.
        return narrow(std::wstring(value, length && value[length - 1] == 0 ? length - 1 : length));
    };
    // Windows writes a version in four parts: the build's, then 0.
    const std::string version = std::string(APP_VERSION) + ".0";
    EXPECT_EQ(field(L"FileVersion"), version);
    EXPECT_EQ(field(L"ProductVersion"), version);
    EXPECT_EQ(field(L"CompanyName"), "Tarvex RPG");
    EXPECT_EQ(field(L"FileDescription"), "Tarvex RPG - FiveM Cache Cleaner");
    EXPECT_EQ(field(L"ProductName"), "Tarvex RPG Cache Cleaner");
    EXPECT_EQ(field(L"InternalName"), "TarvexCacheCleaner");
    EXPECT_EQ(field(L"OriginalFilename"), "Tarvex-RPG-Cache-Cleaner.exe");
    EXPECT_EQ(field(L"Comments"),
              "Utilitar oficial Tarvex RPG pentru curatarea cache-ului FiveM. https://tarvex-rpg.ro");
}

TEST(VersionResource, ManifestAsksForNoAdministratorAndDeclaresDpiAndLongPaths) {
    // Type 24 is RT_MANIFEST, and 1 is the id of an executable's own manifest.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    // Resource data has no closing null, so its length must come from SizeofResource.
    const std::string manifest(text, SizeofResource(nullptr, found));
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
    // Left without its closing bracket, the tag matches even with attributes after the name.
    EXPECT_NE(manifest.find("<longPathAware"), std::string::npos);
}

}  // namespace
}  // namespace tarvex
