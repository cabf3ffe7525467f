// The window calls elsewhere than on Windows: none is needed, so each does
// nothing and reports false; the machine type is the kernel's.

#include <sys/utsname.h>

#include "native_window.h"

namespace tarvex::native {

void _enable_dpi_awareness() {}
bool make_app_window(void*) { return false; }
bool minimize(void*) { return false; }

std::string machine_type() {
    utsname name{};
    return ::uname(&name) == 0 ? name.machine : "necunoscut";
}

}  // namespace tarvex::native
