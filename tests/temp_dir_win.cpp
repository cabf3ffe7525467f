// The test fixtures' Windows half: no unremovable files, names of UTF-16
// units, the wide environment.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"

namespace tarvex::testing {

bool TempDir::set_immutable(const std::filesystem::path&, bool) { return false; }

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
