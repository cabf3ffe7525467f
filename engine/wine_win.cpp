// Wine's own calls, found at run time: on Windows they do not exist, and the
// program must start there all the same. kernel32 has exported both
// conversions since Wine's first releases, with the same signatures in Wine 8
// and Wine 10.

#include <windows.h>

#include <string_view>

#include "linux_calls.h"
#include "os.h"
#include "text_win.h"
#include "wine.h"

namespace tarvex {
namespace {

using ToDos = WCHAR*(CDECL*)(LPCSTR);
using HostVersion = void(CDECL*)(const char** sysname, const char** release);
using ToUnix = char*(CDECL*)(LPCWSTR);

template <class Function>
Function kernel32_export(const char* name) {
    if (!under_wine()) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

}  // namespace

bool under_wine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

bool uses_linux_engine() {
    static const bool chosen = [] {
        if (!under_wine() || environment("TARVEX_WINDOWS_ENGINE") == "1") return false;
        const auto host = reinterpret_cast<HostVersion>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_host_version")));
        const char* sysname = nullptr;
        const char* release = nullptr;
        if (host) host(&sysname, &release);
        if (!sysname || std::string_view(sysname) != "Linux") return false;
        // The instruction is x86-64's: a host that runs this program through an emulator has another.
        SYSTEM_INFO native{};
        GetNativeSystemInfo(&native);
        if (native.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_AMD64) return false;
        return kernel::answers_directly();
    }();
    return chosen;
}

std::optional<std::filesystem::path> wine_dos_path(std::string_view unix_path) {
    static const ToDos to_dos = kernel32_export<ToDos>("wine_get_dos_file_name");
    if (!to_dos || !unix_path.starts_with('/')) return std::nullopt;
    // Wine reads the Unix path in the Unix code page, which Wine takes as UTF-8.
    const std::string text(unix_path);
    WCHAR* dos = to_dos(text.c_str());
    if (!dos) return std::nullopt;
    std::filesystem::path path(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return path;
}

std::optional<std::string> wine_unix_path(const std::filesystem::path& path) {
    static const ToUnix to_unix = kernel32_export<ToUnix>("wine_get_unix_file_name");
    if (!to_unix) return std::nullopt;
    char* unix_path = to_unix(path.c_str());
    if (!unix_path) return std::nullopt;
    std::string text(unix_path);
    HeapFree(GetProcessHeap(), 0, unix_path);
    return text;
}

std::optional<std::string> wine_unix_home() {
    // An NT path ("\??\Z:\home\..."); the conversion takes its "\\?\" form.
    auto home = environment("WINEHOMEDIR");
    if (!home || !under_wine()) return std::nullopt;
    if (home->starts_with("\\??\\")) (*home)[1] = '\\';
    return wine_unix_path(std::filesystem::path(widen(*home)));
}

}  // namespace tarvex
