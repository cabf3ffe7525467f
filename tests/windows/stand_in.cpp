// Stands in for FiveM's processes in the Windows tests and the executable's
// player runs under Wine, copied under their names (FiveM.exe,
// FiveM_b2944_GTAProcess.exe, FiveM_ChromeBrowser.exe) and under names that
// must be left alone (NotFiveM.exe, a launcher).
//   stand_in                    runs until it is ended
//   stand_in CHILD...           starts each CHILD, a command line of its own
//                               (the program, then its arguments), as its
//                               child, as FiveM starts its game process and
//                               browser helpers, then runs until it is ended
//   stand_in --leave CHILD...   starts them and ends at once, leaving them
//                               without their parent, as a crashed FiveM
//                               leaves its helpers
//   stand_in --restart GAME.exe starts GAME.exe and starts it again each time it
//                               ends, as a launcher that brings the game back would
// So `stand_in FiveM.exe "GAME.exe BROWSER.exe BROWSER.exe" BROWSER.exe` is
// FiveM's tree: the game process with two browser helpers, and a third helper.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

HANDLE start(const wchar_t* command_line) {
    std::wstring command = command_line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return nullptr;
    CloseHandle(started.hThread);
    return started.hProcess;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    if (argc == 3 && std::wstring(argv[1]) == L"--restart") {
        const std::wstring game = L"\"" + std::wstring(argv[2]) + L"\"";
        for (;;) {
            HANDLE process = start(game.c_str());
            if (!process) return 3;
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
        }
    }
    const bool leave = argc > 1 && std::wstring(argv[1]) == L"--leave";
    for (int i = leave ? 2 : 1; i < argc; ++i) {
        HANDLE child = start(argv[i]);
        if (!child) return 3;
        CloseHandle(child);
    }
    if (leave) return 0;
    Sleep(INFINITE);
    return 0;
}
