// Stands in for taskkill in the Windows tests: appends the arguments it was
// given, as Windows splits its command line, to the file TARVEX_FAKE_RECORD,
// one line per start, the arguments separated by "|", and ends nothing.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t record[MAX_PATH];
    if (!argv || !GetEnvironmentVariableW(L"TARVEX_FAKE_RECORD", record, MAX_PATH)) return 2;
    FILE* out = _wfopen(record, L"ab");
    if (!out) return 3;
    for (int i = 1; i < argc; ++i) {
        char utf8[1024];
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8, sizeof utf8, nullptr, nullptr);
        std::fprintf(out, "%s%s", i > 1 ? "|" : "", n > 0 ? utf8 : "?");
    }
    std::fprintf(out, "\n");
    std::fclose(out);
    return 0;
}
