// Stands in for FiveM's processes in the executable's player run under Wine,
// copied under their names (FiveM.exe, FiveM_b2944_GTAProcess.exe) and under
// names that must be left alone (NotFiveM.exe, a launcher).
//   stand_in                    runs until it is ended
//   stand_in CHILD.exe          starts CHILD.exe as its child, as FiveM starts
//                               its game process, then runs until it is ended
//   stand_in --restart GAME.exe starts GAME.exe and starts it again each time it
//                               ends, as a launcher that brings the game back would
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

HANDLE start(const wchar_t* program) {
    std::wstring command = L"\"" + std::wstring(program) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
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
        for (;;) {
            HANDLE game = start(argv[2]);
            if (!game) return 3;
            WaitForSingleObject(game, INFINITE);
            CloseHandle(game);
        }
    }
    if (argc == 2 && !start(argv[1])) return 3;
    Sleep(INFINITE);
    return 0;
}
