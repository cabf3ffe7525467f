// The test fixtures' Windows half: unremovable files and renames from the
// Linux side under Wine, names of UTF-16 units, the wide environment.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"
#include "windows/unix_run.h"
#include "wine.h"

namespace tarvex::testing {

// Windows has no such flag; under Wine the Linux side sets it, where it may:
// the Linux build's run_lock_probe, which scripts/wine-tests.sh names
// (Wine 10's root has no chattr).
bool TempDir::set_immutable(const std::filesystem::path& p, bool on) {
    const auto unix_path = wine_unix_path(p);
    const char* probe = std::getenv("TARVEX_LINUX_LOCK_PROBE");
    return unix_path && probe && unix_run({probe, "immutable", *unix_path, on ? "on" : "off"});
}

// Windows refuses to rename a folder above one a program holds open; a Linux
// process is not held back by that, and under Wine one does the renaming.
bool rename_from_outside(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto a = wine_unix_path(from), b = wine_unix_path(to);
    return a && b && unix_run({"/bin/mv", "-T", *a, *b});
}

std::filesystem::path not_text_name() { return std::wstring(L"FiveM\xD800"); }

std::filesystem::path look_alike_name() { return std::wstring(L"FiveM\xFFFD"); }

void ScopedEnv::set(const char* value) {
    // UTF-8 text to the wide environment the program reads.
    const auto wide = [](const char* text) {
        std::wstring out(std::size_t(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0)), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), int(out.size()));
        out.pop_back();
        return out;
    };
    _wputenv_s(wide(name_).c_str(), value ? wide(value).c_str() : L"");
    _putenv_s(name_, value ? value : "");
}

}  // namespace tarvex::testing
