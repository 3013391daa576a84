#pragma once
// The clipboard through the compositor's data-control protocol (ext-data-control-v1, else
// wlr-data-control-unstable-v1): read, written and watched without a window or the focus.
#include <memory>

#include "hotkey/ports.h"
#include "platform/linux/wayland/connection.h"

namespace vl::wayland {

// Null when the compositor offers neither protocol. The connection must be started after
// this is made and must outlive it.
std::unique_ptr<Clipboard> make_data_control_clipboard(Connection& connection);

} // namespace vl::wayland
