#pragma once
// Small interfaces through which the logic reaches the desktop. The Linux implementations
// live in platform/linux; unit tests use recording fakes.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace vl {

// Broadcasts a named event with a JSON payload to every page. May fail silently.
class EventSink {
public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

// The one way work reaches the UI thread. Returns an error when the task cannot be queued.
class MainThread {
public:
  virtual ~MainThread() = default;
  virtual Status post(std::function<void()> task) = 0;
  // Queues `task` to run on the UI thread once `delay` has passed (a main-loop timer).
  virtual Status post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // True when called on the UI thread itself: the one place that knows it.
  virtual bool is_ui_thread() const = 0;
};

// Background pool for async commands and enhance runs.
class TaskRunner {
public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

// Monotonic time and sleeping, so waits and pauses are testable.
class Clock {
public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

class SystemClock final : public Clock {
public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override;
};

// Desktop notifications (title and body only).
class Notifier {
public:
  virtual ~Notifier() = default;
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

} // namespace vl
