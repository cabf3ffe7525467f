// Stands in for tasklist in the Windows tests: writes its process id to
// TARVEX_FAKE_PID (when set), sleeps TARVEX_FAKE_SLEEP_MS milliseconds (when
// set), then copies the bytes of the file TARVEX_FAKE_OUTPUT to its output
// and those of TARVEX_FAKE_ERROR to its error output.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main() {
    if (const char* pid_file = std::getenv("TARVEX_FAKE_PID")) std::ofstream(pid_file) << GetCurrentProcessId();
    if (const char* sleep_ms = std::getenv("TARVEX_FAKE_SLEEP_MS")) Sleep(DWORD(std::atoi(sleep_ms)));
    const auto copy = [](const char* file, FILE* to) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fwrite(bytes.data(), 1, bytes.size(), to);
        std::fflush(to);
    };
    if (const char* error = std::getenv("TARVEX_FAKE_ERROR")) copy(error, stderr);
    if (const char* output = std::getenv("TARVEX_FAKE_OUTPUT")) copy(output, stdout);
    return 0;
}
