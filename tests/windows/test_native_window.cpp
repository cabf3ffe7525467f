// The window unit on a real Win32 window, under Wine and Xvfb: the taskbar
// style and minimising.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "native_window.h"

namespace fs = std::filesystem;

namespace tarvex {
namespace {

// ---- The window unit ------------------------------------------------------------

TEST(NativeWindow, TaskbarStyleAndMinimising) {
    native::_enable_dpi_awareness();
    native::_enable_dpi_awareness();  // a second call changes nothing and does not fail
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TarvexTestWindow";
    RegisterClassW(&cls);
    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_ACCEPTFILES, cls.lpszClassName, L"test", WS_POPUP, 10, 10, 200,
                                100, nullptr, nullptr, cls.hInstance, nullptr);
    if (!hwnd) GTEST_SKIP() << "no display for a window";
    ASSERT_TRUE(native::make_app_window(hwnd));
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_EX_APPWINDOW);
    EXPECT_FALSE(style & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(style & WS_EX_ACCEPTFILES);
    ShowWindow(hwnd, SW_SHOW);
    EXPECT_TRUE(native::minimize(hwnd));
    EXPECT_TRUE(IsIconic(hwnd));
    DestroyWindow(hwnd);
    EXPECT_FALSE(native::make_app_window(hwnd));
    EXPECT_EQ(native::machine_type(), "AMD64");
}

}  // namespace
}  // namespace tarvex
