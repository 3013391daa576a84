#pragma once
// One Veltrik per session: the application id on the session bus. A later start hands its
// request to the first one over D-Bus and ends.
#include <functional>
#include <vector>

#include <gio/gio.h>

#include "core/command_line.h"

namespace vl::linux_shell {

class SingleInstance {
public:
  enum class Role {
    Primary,   // this process holds the id and serves later starts
    Forwarded, // another process holds it and got the request
    Alone,     // no session bus: runs without the guarantee
  };

  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Before GTK starts. Forwarding needs no display.
  Role claim(LaunchRequest request);
  // Primary: handles the requests of later starts on the UI thread; those that came
  // earlier are handed over now, in order.
  void serve(std::function<void(LaunchRequest)> handler);

  struct Access;

private:
  void deliver(LaunchRequest request);

  GApplication* app_ = nullptr;
  std::function<void(LaunchRequest)> handler_;
  std::vector<LaunchRequest> early_;
};

} // namespace vl::linux_shell
