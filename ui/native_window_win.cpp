// The window calls on Windows, straight to the Win32 API.

#include <windows.h>

#include "native_window.h"

namespace tarvex::native {

namespace {

template <class Function>
Function* function_of(const wchar_t* library, const char* name) {
    HMODULE module = LoadLibraryW(library);
    return module ? reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

void _enable_dpi_awareness() {
    // 2: per-monitor DPI aware. The result is not looked at; only a missing
    // library or entry point falls back to the older, system-wide call.
    using SetAwareness = HRESULT WINAPI(int);
    if (auto* set = function_of<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
        set(2);
        return;
    }
    using SetAware = BOOL WINAPI();
    if (auto* set = function_of<SetAware>(L"user32.dll", "SetProcessDPIAware")) set();
}

bool make_app_window(void* handle) {
    HWND hwnd = static_cast<HWND>(handle);
    if (!IsWindow(hwnd)) return false;
    SetLastError(0);
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    if (style == 0 && GetLastError() != 0) return false;
    const LONG_PTR fixed = (style & ~LONG_PTR(WS_EX_TOOLWINDOW)) | WS_EX_APPWINDOW;
    SetLastError(0);
    return SetWindowLongPtrW(hwnd, GWL_EXSTYLE, fixed) != 0 || GetLastError() == 0;
}

bool minimize(void* handle) {
    HWND hwnd = static_cast<HWND>(handle);
    if (!IsWindow(hwnd)) return false;
    ShowWindow(hwnd, SW_MINIMIZE);
    return true;
}

std::string machine_type() {
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
        case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        case PROCESSOR_ARCHITECTURE_ARM: return "ARM";
        case PROCESSOR_ARCHITECTURE_IA64: return "IA64";
    }
    return "necunoscut";
}

}  // namespace tarvex::native
