#pragma once
// A message to systemd's notification socket ($NOTIFY_SOCKET), without libsystemd.
#include <string>

namespace vl::server {

// Sends `state` (e.g. "EXTEND_TIMEOUT_USEC=40000000"); false when there is no socket or the
// send failed. Never blocks.
bool notify_systemd(const std::string& state);

} // namespace vl::server
