#pragma once
#include <atomic>
#include <thread>

#include "common/ports.h"

namespace vl::linux_shell {

// Posts work to the GTK main loop (the default main context).
// Construct it on the thread that will run the loop: that thread becomes the UI thread.
class GMainThread final : public MainThread {
public:
  GMainThread();
  Status post(std::function<void()> task) override;
  Status post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  bool is_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  // After this, posting fails: the loop is ending and nothing queued would run.
  void close() { closed_ = true; }

private:
  std::atomic<bool> closed_{false};
  const std::thread::id ui_thread_ = std::this_thread::get_id();
};

} // namespace vl::linux_shell
