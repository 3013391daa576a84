#pragma once
// Desktop notifications through libnotify.
#include <chrono>
#include <string>
#include <thread>

#include "common/ports.h"

namespace vl {

// Create on the UI thread. notify() may be called from any thread: the notification is
// sent from the UI thread, and a worker waits (at most `wait`) until it has gone out, so
// notifications keep their order relative to what the caller does next. Failures are ignored.
class LibnotifyNotifier final : public Notifier {
public:
  explicit LibnotifyNotifier(std::string app_name = "Veltrik",
                             std::chrono::milliseconds wait = std::chrono::milliseconds(2000));
  void notify(const std::string& title, const std::string& body) override;

private:
  std::string app_name_;
  std::chrono::milliseconds wait_;
  std::thread::id ui_thread_;
};

} // namespace vl
