#pragma once
// What the Windows test programs share: files beside the test program, a
// file's bytes, and a path's Unix form under Wine.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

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

// The Linux path under Wine, or nothing on Windows.
inline std::optional<std::string> unix_path(const std::filesystem::path& p) {
    using ToUnix = char* (*)(const wchar_t*);
    const auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!to_unix) return std::nullopt;
    char* unix_text = to_unix(p.c_str());
    if (!unix_text) return std::nullopt;
    std::string text(unix_text);
    HeapFree(GetProcessHeap(), 0, unix_text);
    return text;
}

}  // namespace tarvex::testing
