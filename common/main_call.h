#pragma once
// The one way a worker hands work to the UI thread and waits for its result. The work may
// answer at once or later (from a timer or a callback on the UI thread); the worker waits
// at most a time limit and never runs a main loop of its own.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/ports.h"
#include "common/timeline.h"

namespace vl {

namespace detail {
template <class T> struct MainChannel {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Result<T>> value;
  bool closed = false;
};

// The sending half; the channel closes when the last copy of the reply is gone, whether
// it answered or not, so a dropped task does not keep the worker waiting.
template <class T> class MainSender {
public:
  explicit MainSender(std::shared_ptr<MainChannel<T>> ch) : ch_(std::move(ch)) {}
  MainSender(const MainSender&) = delete;
  MainSender& operator=(const MainSender&) = delete;
  ~MainSender() {
    {
      std::lock_guard l(ch_->m);
      ch_->closed = true;
    }
    ch_->cv.notify_all();
  }
  void send(Result<T> v) {
    {
      std::lock_guard l(ch_->m);
      if (!ch_->value) ch_->value.emplace(std::move(v));
    }
    ch_->cv.notify_all();
  }

private:
  std::shared_ptr<MainChannel<T>> ch_;
};
} // namespace detail

// Handed to the work on the UI thread; copyable, answers once (later answers are dropped).
template <class T> class MainReply {
public:
  explicit MainReply(std::shared_ptr<detail::MainSender<T>> s) : s_(std::move(s)) {}
  void send(Result<T> v) const { s_->send(std::move(v)); }

private:
  std::shared_ptr<detail::MainSender<T>> s_;
};

struct Done {};

// Error texts of the three ways a hand-over can fail without an answer.
inline constexpr const char* kMainPostFailed = "run_on_main_thread: ";
inline constexpr const char* kMainTimedOut = "main thread channel timeout: timed out waiting on channel";
inline constexpr const char* kMainDropped = "main thread channel timeout: channel is empty and sending half is closed";

// Called from a worker, never from the UI thread. `start` runs on the UI thread with the
// reply; work that runs after the limit still runs, only its answer is lost.
template <class T>
Result<T> call_on_main(MainThread& main, std::function<void(MainReply<T>)> start, std::chrono::milliseconds timeout) {
  auto channel = std::make_shared<detail::MainChannel<T>>();
  auto sender = std::make_shared<detail::MainSender<T>>(channel);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Status posted = main.post([reply = MainReply<T>(sender), start = std::move(start)]() {
    timeline_mark("UI thread: hand-over picked up");
    start(reply);
  });
  sender.reset(); // only the task holds the sending half now
  if (!posted) return Error(kMainPostFailed + posted.error().message());
  std::unique_lock l(channel->m);
  const bool ready = channel->cv.wait_until(l, deadline, [&] { return channel->value.has_value() || channel->closed; });
  timeline_mark("worker: hand-over answered");
  if (channel->value) return std::move(*channel->value);
  if (!ready) return Error(kMainTimedOut);
  return Error(kMainDropped);
}

} // namespace vl
