#pragma once
// veltrik-test only: a control socket at $VELTRIK_TEST_SOCKET that lets integration tests
// run script in the pages, take snapshots and read the program's state.
#include "platform/linux/entry.h"

namespace vl::linux_shell {
void install_test_hooks(EntryOptions& options);
}
