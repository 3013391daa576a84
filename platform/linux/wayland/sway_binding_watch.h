#pragma once
// sway (and i3) report every binding they run on their IPC socket, at the press itself.
// Watching for the binding of `veltrik --enhance` starts the run without waiting for the
// compositor to start the binding's process.
#include <functional>
#include <memory>
#include <string>

namespace vl::wayland {

class SwayBindingWatch {
public:
  virtual ~SwayBindingWatch() = default;
  // `socket`: $SWAYSOCK. `on_enhance` is called on the watch's own thread. Null when the socket
  // does not answer the subscription.
  static std::unique_ptr<SwayBindingWatch> start(const std::string& socket, std::function<void()> on_enhance);
};

} // namespace vl::wayland
