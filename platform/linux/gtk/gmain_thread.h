#pragma once
#include <atomic>

#include "common/ports.h"

namespace vl::linux_shell {

// Posts work to the GTK main loop (the default main context).
// Construct it on the thread that will run the loop: that thread becomes the UI thread.
class GMainThread final : public MainThread {
public:
  GMainThread();
  Status post(std::function<void()> task) override;
  Status post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  // After this, posting fails: the loop is ending and nothing queued would run.
  void close() { closed_ = true; }

private:
  std::atomic<bool> closed_{false};
};

// True on the UI thread (the one that constructed GMainThread).
bool on_main_thread();

} // namespace vl::linux_shell
