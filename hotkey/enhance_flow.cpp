#include "hotkey/enhance_flow.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "hotkey/clipboard_capture.h"
#include "hotkey/key_chord.h"
#include "hotkey/paste_back.h"

namespace vl {
namespace {

// One run at a time in the whole process; presses during a run are dropped, not queued.
std::atomic<bool> enhance_running{false};

using std::chrono::milliseconds;

class Run : public std::enable_shared_from_this<Run> {
public:
  explicit Run(FlowDeps deps) : deps_(std::move(deps)) {}

  // Safety net for a run that never reached its end (a task that threw, a runner that
  // dropped the continuation): the clipboard and the flag must not stay taken.
  ~Run() {
    if (!finished_) finish(Error("enhance run ended without a result"));
  }

  // Steps up to the enhancer call, on a worker.
  void start() {
    preset_ = deps_.presets.preset();
    ClipboardSnapshot snapshot = take_clipboard_snapshot(deps_.clipboard);
    if (Status st = write_clipboard_text(deps_.clipboard, std::string(CLIPBOARD_SENTINEL)); !st)
      return finish(st.error().wrap("write sentinel")); // the snapshot is dropped unrestored
    guard_.emplace(deps_.clipboard, std::move(snapshot));
    deps_.clock.sleep(milliseconds(150));
    if (Status st = send_key_chord(deps_.main, deps_.injectors, Chord::Copy); !st) return finish(st);
    deps_.clock.sleep(milliseconds(120));
    deps_.events.emit("enhance:started", nullptr);

    auto captured = wait_for_clipboard_change(deps_.clipboard, deps_.clock, CLIPBOARD_SENTINEL, 600);
    if (!captured) {
      deps_.diag("[copy] CGEventPost path timed out; falling back to AppleScript");
      captured = wait_for_clipboard_change(deps_.clipboard, deps_.clock, CLIPBOARD_SENTINEL, 900);
    }
    if (!captured) {
      deps_.notifier.notify("Veltrik", "Select text first, then press your hotkey.");
      deps_.events.emit("enhance:failed", captured.error().message());
      return finish(captured.error());
    }
    call_enhancer(*captured);
    // Nothing may touch the run past this point: the rest may already be running elsewhere.
  }

private:
  // The network wait holds no worker: the reply hands the rest back to the task runner.
  void call_enhancer(const std::string& draft) {
    auto reply = std::make_shared<Reply>(shared_from_this());
    deps_.enhance(draft, preset_, [reply](Result<std::string> result) { reply->deliver(std::move(result)); });
  }

  // Delivers the enhancer's answer once. A callback dropped unanswered counts as a failure,
  // so the run still ends properly.
  class Reply {
  public:
    explicit Reply(std::shared_ptr<Run> run) : run_(std::move(run)) {}
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { deliver(Error("the enhancer returned no result")); }
    void deliver(Result<std::string> result) {
      if (delivered_.exchange(true)) return;
      std::shared_ptr<Run> run = std::move(run_);
      TaskRunner& tasks = run->deps_.tasks;
      tasks.spawn([run = std::move(run), result = std::move(result)]() mutable { run->resume(std::move(result)); });
    }

  private:
    std::atomic<bool> delivered_{false};
    std::shared_ptr<Run> run_;
  };

  // Steps after the enhancer, on a worker.
  void resume(Result<std::string> enhanced) {
    if (!enhanced) {
      const std::string message = display_text(enhanced.error().message());
      deps_.notifier.notify("Veltrik — error", message);
      deps_.events.emit("enhance:failed", message);
      return finish(enhanced.error());
    }
    finish(paste_back(deps_, *guard_, *enhanced));
  }

  // Restore (unless disarmed), report, and only then let the next press in.
  void finish(const Status& outcome) {
    finished_ = true;
    if (guard_) guard_->release();
    if (!outcome) deps_.diag("enhance flow error: " + outcome.error().report());
    enhance_running.store(false);
  }

  FlowDeps deps_;
  std::string preset_;
  std::optional<ClipboardGuard> guard_;
  bool finished_ = false;
};

} // namespace

EnhanceFlow::EnhanceFlow(FlowDeps deps) : deps_(std::move(deps)) {}

void EnhanceFlow::on_hotkey_event(HotkeyState state) {
  if (state != HotkeyState::Pressed) return;
  bool expected = false;
  if (!enhance_running.compare_exchange_strong(expected, true)) {
    deps_.diag("hotkey re-entry ignored — enhance flow already running");
    return;
  }
  auto run = std::make_shared<Run>(deps_);
  deps_.tasks.spawn([run]() mutable {
    auto self = std::move(run);
    self->start();
  });
}

bool EnhanceFlow::running() const { return enhance_running.load(); }

} // namespace vl
