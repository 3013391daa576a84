#pragma once
// RemoteDesktopPort over the portal bus: one session with the keyboard device at a time.
#include <memory>

#include "platform/linux/logic/portal_ports.h"
#include "platform/linux/portal/portal_bus.h"

namespace vl::portal {

std::unique_ptr<RemoteDesktopPort> make_remote_desktop(std::shared_ptr<PortalBus> bus);

} // namespace vl::portal
