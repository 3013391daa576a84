#pragma once
// Desktop notifications through libnotify.
#include <memory>
#include <string>

#include "common/ports.h"

namespace vl {

// notify() may be called from any thread and never waits on the notification server: the
// notifications go out in order from a sender thread of their own, so a hung server
// stalls neither the UI thread nor a run. Failures are ignored.
class LibnotifyNotifier final : public Notifier {
public:
  explicit LibnotifyNotifier(std::string app_name = "Veltrik");
  ~LibnotifyNotifier() override;
  void notify(const std::string& title, const std::string& body) override;

  struct Queue;

private:
  std::shared_ptr<Queue> queue_;
};

} // namespace vl
