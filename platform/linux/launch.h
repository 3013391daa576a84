#pragma once
// The command line and the one-instance rule in front of the desktop program.
#include "platform/linux/entry.h"

namespace vl::linux_shell {

// Answers --help and --version, hands a request to an instance already running, or runs
// the program (serving later starts). Returns the process's exit code.
int launch(int argc, char** argv, EntryOptions options);

} // namespace vl::linux_shell
