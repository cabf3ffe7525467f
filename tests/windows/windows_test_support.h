#pragma once
// What the Windows test programs share: files beside the test program, a
// file's bytes, and the trees the Wine run makes from the Linux side.

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "wine.h"

namespace tarvex::testing {

inline std::filesystem::path beside_me(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / name;
}

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The trees that scripts/wine-tests.sh makes from the Linux side before Wine
// starts, in TARVEX_UNIX_TREES, by the Windows path of the one named `name`;
// nothing elsewhere, where the tests that need them are skipped.
inline std::optional<std::filesystem::path> unix_tree(const char* name) {
    const char* trees = std::getenv("TARVEX_UNIX_TREES");
    if (!trees) return std::nullopt;
    return wine_dos_path(std::string(trees) + "/" + name);
}

}  // namespace tarvex::testing
