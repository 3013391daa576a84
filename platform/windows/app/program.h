#pragma once
// The desktop program on Windows: the services, the ports the shell runs on, the message
// loop and the way the process ends.
#include "core/command_line.h"
#include "core/shell_ports.h"

namespace vl::win {

// Runs the program for its first request, serving later starts through `instance` (null:
// none). Returns 1 for a start that failed; a normal end leaves the process directly with
// the loop's exit code.
int run_program(LaunchRequest first, InstanceChannel* instance);

} // namespace vl::win
