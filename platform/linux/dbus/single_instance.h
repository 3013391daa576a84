#pragma once
// One Veltrik per session: the application id on the session bus. A later start hands its
// request to the first one over D-Bus and ends.
#include <functional>
#include <vector>

#include <gio/gio.h>

#include "core/command_line.h"
#include "core/shell_ports.h"

namespace vl::linux_shell {

// Primary: this process holds the id; Alone: no session bus, no guarantee.
class SingleInstance final : public InstanceChannel {
public:
  SingleInstance();
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Before GTK starts. Forwarding needs no display.
  Role claim(LaunchRequest request) override;
  // Primary: handles the requests of later starts on the UI thread; those that came
  // earlier are handed over now, in order.
  void serve(std::function<void(LaunchRequest)> handler) override;

  struct Access;

private:
  void deliver(LaunchRequest request);

  GApplication* app_ = nullptr;
  std::function<void(LaunchRequest)> handler_;
  std::vector<LaunchRequest> early_;
};

} // namespace vl::linux_shell
