#pragma once
// The one place that knows which desktop session the program runs in: it picks the
// services for it. Nothing below asks again.
#include "common/ports.h"
#include "platform/linux/entry.h"

namespace vl::linux_shell {

// Called on the UI thread once GTK is up.
DesktopServices make_session_services(MainThread& main);

} // namespace vl::linux_shell
