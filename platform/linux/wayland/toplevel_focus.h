#pragma once
// The active window as the compositor's foreign-toplevel list reports it: its app_id picks
// the application's chords, its handle tells whether the focus moved during a run.
#include <memory>

#include "hotkey/ports.h"
#include "platform/linux/wayland/connection.h"

namespace vl::wayland {

// Null when the compositor offers no zwlr_foreign_toplevel_manager_v1. The connection must
// be started after this is made and must outlive it.
std::unique_ptr<FocusProbe> make_toplevel_focus(Connection& connection);

} // namespace vl::wayland
