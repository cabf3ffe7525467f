// Times the program's start as a player meets it, on an X display without a
// window manager (Xvfb): from the start of the process to its window being
// mapped, to the window being painted, and to the window answering a click:
// a press on the title bar, sent the moment the window is mapped, and a
// motion that drags it, answered once the window has moved. Then Escape,
// and the time until the process has ended.
// Usage: startup_probe PROGRAM [ARG...]   (DISPLAY set; the window at 96 DPI)
// Prints: mapped_ms painted_ms answered_ms closed_ms exit_status
// and exits non-zero when a step does not happen within two minutes.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
const char* TITLE = "Tarvex RPG - Cache Cleaner";
// The window's 1-pixel border and its title bar, as the program paints them.
constexpr unsigned long BORDER = 0x1E2E4A;
constexpr unsigned long BG_BAR = 0x0B1220;
constexpr auto LIMIT = std::chrono::seconds(120);

Clock::time_point started;
pid_t child = -1;

double ms_since_start() { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); }

// Errors from a window that went meanwhile are expected; they must not end the probe.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The program's top-level window, found by its title among the root's children.
Window find_window(Display* display) {
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::strcmp(name, TITLE) == 0) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

bool viewable(Display* display, Window window, int* x = nullptr, int* y = nullptr) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    if (x) *x = attributes.x;
    if (y) *y = attributes.y;
    return attributes.map_state == IsViewable;
}

unsigned long pixel(Display* display, Window window, int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

bool program_ended(int* status) { return ::waitpid(child, status, WNOHANG) == child; }

// Polls `done` every millisecond; false once the time is up or the program has ended.
bool wait_for(const std::function<bool()>& done, int* status, bool* ended) {
    while (Clock::now() - started < LIMIT) {
        if (done()) return true;
        if (program_ended(status)) {
            *ended = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_probe PROGRAM [ARG...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_probe: no display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    int ignored;
    if (!XTestQueryExtension(display, &ignored, &ignored, &ignored, &ignored)) {
        std::fprintf(stderr, "startup_probe: the display has no XTEST\n");
        return 2;
    }

    started = Clock::now();
    child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[1], argv + 1);
        ::_exit(127);
    }

    int status = 0;
    bool ended = false;
    Window window = 0;
    int x = 0, y = 0;
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "startup_probe: %s\n", ended ? "the program ended early" : what);
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        return 1;
    };

    if (!wait_for([&] { return (window = find_window(display)) && viewable(display, window, &x, &y); }, &status,
                  &ended))
        return fail("the window was not mapped");
    const double mapped = ms_since_start();

    // A player's first click: a press on the title bar and a drag of 40 x 30 pixels.
    const int screen = DefaultScreen(display);
    XTestFakeMotionEvent(display, screen, x + 200, y + 19, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeMotionEvent(display, screen, x + 240, y + 49, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);

    double painted = 0;
    const auto is_painted = [&] {
        return pixel(display, window, 0, 0) == BORDER && pixel(display, window, 5, 5) == BG_BAR;
    };
    const auto moved = [&] {
        int now_x = 0, now_y = 0;
        if (painted == 0 && is_painted()) painted = ms_since_start();
        return viewable(display, window, &now_x, &now_y) && now_x == x + 40 && now_y == y + 30;
    };
    if (!wait_for(moved, &status, &ended)) return fail("the window did not move");
    const double answered = ms_since_start();
    if (painted == 0) {
        if (!wait_for(is_painted, &status, &ended)) return fail("the window was not painted");
        painted = ms_since_start();
    }

    // Closing at once, while the program may still be measuring.
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    const auto pressed = Clock::now();
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XSync(display, False);
    if (!wait_for([&] { return program_ended(&status); }, &status, &ended) && !ended)
        return fail("Escape did not end it");
    const double closed = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();

    std::printf("%.0f %.0f %.0f %.0f %d\n", mapped, painted, answered, closed,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    XCloseDisplay(display);
    return 0;
}
