#pragma once
// The few Windows calls the window needs, without Qt: they take a native
// top-level window handle (an HWND), so they can be tested on a plain Win32
// window. On other systems every call does nothing and reports false.

#include <string>

namespace tarvex::native {

// Declares the process per-monitor DPI aware (shcore), or system DPI aware
// (user32) where that is missing; silent when neither can be called.
void _enable_dpi_awareness();

// Gives an undecorated top-level window a taskbar button: sets WS_EX_APPWINDOW
// and clears WS_EX_TOOLWINDOW in its extended style. False when it could not.
bool make_app_window(void* hwnd);

// Minimises the window through the window system. False when it could not.
bool minimize(void* hwnd);

// The processor architecture as the system names it ("AMD64", "ARM64", "x86"
// on Windows; the kernel's machine name elsewhere).
std::string machine_type();

}  // namespace tarvex::native
