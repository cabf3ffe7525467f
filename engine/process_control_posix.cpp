// FiveM run through Wine on POSIX systems: the Linux engine's way, its
// processes found in /proc by the Windows image name Wine gives them and
// stopped with signals (process_control.cpp). There is no tasklist or
// taskkill here; no command is ever run.

#include "process_control.h"

namespace tarvex {

std::vector<std::string> running_fivem_processes() { return running_fivem_in_proc(); }

std::vector<std::string> fivem_out_of_reach(const std::vector<std::string>&) { return {}; }

std::vector<std::string> kill_fivem() { return kill_fivem_in_proc(); }

}  // namespace tarvex
