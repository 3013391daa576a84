#pragma once
// GlobalShortcutsPort over the portal bus: one session with our one shortcut; each bind
// replaces the session.
#include <memory>

#include "platform/linux/logic/portal_ports.h"
#include "platform/linux/portal/portal_bus.h"

namespace vl::portal {

std::unique_ptr<GlobalShortcutsPort> make_global_shortcuts(std::shared_ptr<PortalBus> bus);

} // namespace vl::portal
