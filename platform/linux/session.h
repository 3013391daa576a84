#pragma once
// The one place that knows which desktop session the program runs in: it picks the
// services for it. Nothing below asks again.
#include <set>
#include <string>

#include "common/ports.h"
#include "platform/linux/entry.h"

namespace vl::linux_shell {

// Called on the UI thread once GTK is up. `hidden_globals`: Wayland globals to act as if
// the compositor did not advertise them (test builds only).
DesktopServices make_session_services(MainThread& main, const std::set<std::string>& hidden_globals = {});

} // namespace vl::linux_shell
