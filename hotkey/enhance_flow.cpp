#include "hotkey/enhance_flow.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "common/timeline.h"
#include "hotkey/clipboard_capture.h"
#include "hotkey/key_chord.h"
#include "hotkey/paste_back.h"

namespace vl {

// What quitting needs of the flow and its run.
struct EnhanceFlow::StopControl {
  std::mutex m;
  bool stopping = false;
  std::function<void()> cut_short;         // ends the run's wait for the enhancer
  std::vector<std::function<void()>> idle; // called once the run has finished
};

namespace {

// One run at a time in the whole process; presses during a run are dropped, not queued.
std::atomic<bool> enhance_running{false};

constexpr const char* kQuitting = "Veltrik is quitting";

using std::chrono::milliseconds;

class Run : public std::enable_shared_from_this<Run> {
public:
  using StopControl = EnhanceFlow::StopControl;
  using TimePoint = std::chrono::steady_clock::time_point;
  Run(FlowDeps deps, Target target, TimePoint pressed, std::shared_ptr<StopControl> control)
      : deps_(std::move(deps)), target_(std::move(target)), pressed_(pressed), control_(std::move(control)) {}

  // Safety net for a run that never reached its end (a task that threw, a runner that
  // dropped the continuation): the clipboard and the flag must not stay taken.
  ~Run() {
    if (!finished_) finish(Error("enhance run ended without a result"));
  }

  // Steps up to the enhancer call, on a worker.
  void start() {
    timeline_mark("run: on a worker");
    if (stopping()) return finish(Error(kQuitting)); // quit before the run began: nothing to undo
    preset_ = deps_.presets.preset();
    ClipboardSnapshot snapshot = take_clipboard_snapshot(deps_.clipboard);
    if (timeline_enabled())
      timeline_mark("run: clipboard snapshot taken (" + std::to_string(snapshot.targets.size()) + " targets)");
    if (Status st = write_marker_text(deps_.clipboard); !st)
      return finish(st.error().wrap("write sentinel")); // the snapshot is dropped unrestored
    timeline_mark("run: marker on the clipboard");
    takes_ = deps_.clipboard.foreign_takes();
    guard_.emplace(deps_.clipboard, std::move(snapshot));
    guard_->set_superseded([this] { return user_copied(); });
    // The pause before the copy counts from the press: the hop to a worker and a slow snapshot
    // (a big image the owner converts on request) are taken inside it instead of after it.
    const auto spent = std::chrono::duration_cast<milliseconds>(deps_.clock.now() - pressed_);
    if (spent < milliseconds(150)) deps_.clock.sleep(milliseconds(150) - spent);
    // Applications without a copy key (xterm) already hold their highlighted text in the selection buffer.
    if (const auto& copy = target_.chords.copy) {
      ChordOptions options;
      options.held = deps_.modifiers;
      timeline_mark("run: copy chord asked");
      if (Status st = send_key_chord(deps_.main, deps_.injectors, Chord::Copy, *copy, options); !st) {
        // A key step the desktop refused (its permission to type keys ended…) is the user's to
        // know; a chord never handed to the loop (quitting) is not.
        const Error& e = st.error();
        if (!e.causes().empty()) {
          const std::string message = display_text(e.causes().back());
          deps_.notifier.notify("Veltrik — error", message);
          deps_.events.emit("enhance:failed", message);
        }
        return finish(st);
      }
      timeline_mark("run: copy chord done");
    }
    deps_.clock.sleep(milliseconds(120));
    timeline_mark("run: enhance:started");
    deps_.events.emit("enhance:started", nullptr);

    auto captured = wait_for_selection(600);
    if (!captured && !stopping()) {
      deps_.diag("[copy] no copied text after 600ms; waiting 900ms more");
      captured = wait_for_selection(900);
    }
    if (stopping()) {
      deps_.events.emit("enhance:failed", kQuitting);
      return finish(Error(kQuitting));
    }
    if (!captured) {
      deps_.notifier.notify("Veltrik", "Select text first, then press your hotkey.");
      deps_.events.emit("enhance:failed", captured.error().message());
      return finish(captured.error());
    }
    // The application's copy was a take too; only later ones are the user's.
    captured_ = *captured;
    takes_ = deps_.clipboard.foreign_takes();
    call_enhancer(*captured);
    // Nothing may touch the run past this point: the rest may already be running elsewhere.
  }

private:
  bool stopping() {
    std::lock_guard l(control_->m);
    return control_->stopping;
  }

  // Did another program put something on the clipboard since our last look (the user
  // copied during the run, or a clipboard manager re-owned it)? That copy is newer than
  // anything the run holds and wins.
  bool user_copied() {
    if (deps_.clipboard.foreign_takes() == takes_) return false;
    auto now = deps_.clipboard.read_text();
    if (!now) return captured_.has_value(); // an image or files, copied after the capture
    // Our own texts announced again by a bridge between two clipboards are no copy of the user's.
    if (reply_ && *now == *reply_) return false;
    return !now->empty() && *now != CLIPBOARD_SENTINEL && (!captured_ || *now != *captured_);
  }

  Result<std::string> wait_for_selection(long long limit_ms) {
    Clipboard& cb = deps_.clipboard;
    const bool primary = target_.chords.uses_primary();
    auto read = [&cb, primary] {
      auto text = primary ? cb.read_selection_text() : cb.read_text();
      timeline_mark(text && !text->empty() && *text != CLIPBOARD_SENTINEL ? "run: clipboard read, the copy is there"
                                                                          : "run: clipboard read, no copy yet");
      return text;
    };
    return wait_for_text_change(
        read, deps_.clock, CLIPBOARD_SENTINEL, limit_ms, [this] { return stopping(); }, deps_.copy_help);
  }

  // The network wait holds no worker: the reply hands the rest back to the task runner.
  void call_enhancer(const std::string& draft) {
    auto reply = std::make_shared<Reply>(shared_from_this());
    if (!watch(reply)) return reply->deliver(Error(kQuitting));
    timeline_mark("run: draft handed to the engine");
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

  // Lets a quit end the wait with a failure; false when the quit came first.
  bool watch(const std::shared_ptr<Reply>& reply) {
    std::lock_guard l(control_->m);
    if (control_->stopping) return false;
    control_->cut_short = [weak = std::weak_ptr<Reply>(reply)] {
      if (auto r = weak.lock()) r->deliver(Error(kQuitting));
    };
    return true;
  }

  // Steps after the enhancer, on a worker.
  void resume(Result<std::string> enhanced) {
    timeline_mark("run: resumed on a worker with the reply");
    if (!enhanced) {
      const std::string message = display_text(enhanced.error().message());
      // The user asked to quit: no notification about it.
      if (!stopping()) deps_.notifier.notify("Veltrik — error", message);
      deps_.events.emit("enhance:failed", message);
      return finish(enhanced.error());
    }
    std::optional<ClipboardSnapshot> newer;
    if (user_copied()) newer = take_clipboard_snapshot(deps_.clipboard);
    reply_ = *enhanced;
    Result<PasteOutcome> outcome = paste_back(deps_, *guard_, *enhanced, target_, newer.has_value());
    if (!outcome) return finish(outcome.error());
    // Pasted (the window has fetched the text): the clipboard gets back what the user had
    // copied, the copy made during the run before the one made before it. Not pasted: the
    // enhanced text stays, or the result the user waited for would be gone.
    if (newer && *outcome == PasteOutcome::Pasted) {
      guard_->disarm();
      ClipboardGuard(deps_.clipboard, std::move(*newer)).release();
    }
    finish({});
  }

  // Restore (unless disarmed), report, and only then let the next press in.
  void finish(const Status& outcome) {
    finished_ = true;
    if (guard_) guard_->release();
    timeline_mark("run: over, clipboard put back");
    if (!outcome) deps_.diag("enhance flow error: " + outcome.error().report());
    enhance_running.store(false);
    std::vector<std::function<void()>> idle;
    {
      std::lock_guard l(control_->m);
      control_->cut_short = nullptr;
      idle.swap(control_->idle);
    }
    for (auto& f : idle) f();
  }

  FlowDeps deps_;
  Target target_;
  TimePoint pressed_;
  std::string preset_;
  uint64_t takes_ = 0;
  std::optional<std::string> captured_;
  std::optional<std::string> reply_;
  std::optional<ClipboardGuard> guard_;
  std::shared_ptr<StopControl> control_;
  bool finished_ = false;
};

} // namespace

EnhanceFlow::EnhanceFlow(FlowDeps deps) : deps_(std::move(deps)), control_(std::make_shared<StopControl>()) {}

void EnhanceFlow::on_hotkey_event(HotkeyState state) {
  if (state != HotkeyState::Pressed) return;
  {
    std::lock_guard l(control_->m);
    if (control_->stopping) return deps_.diag("hotkey ignored — Veltrik is quitting");
  }
  bool expected = false;
  if (!enhance_running.compare_exchange_strong(expected, true)) {
    deps_.diag("hotkey re-entry ignored — enhance flow already running");
    return;
  }
  // No way to type the chords (a desktop permission missing): the run is not attempted.
  if (Status keys = deps_.injectors.ready(); !keys) {
    enhance_running.store(false);
    deps_.diag("[keys] " + keys.error().message());
    deps_.notifier.notify("Veltrik — error", keys.error().message());
    deps_.events.emit("enhance:failed", keys.error().message());
    return;
  }
  const auto pressed = deps_.clock.now();
  auto run = std::make_shared<Run>(deps_, find_target(), pressed, control_);
  timeline_mark("press: target window found, run queued");
  deps_.tasks.spawn([run]() mutable {
    auto self = std::move(run);
    self->start();
  });
}

// On the UI thread, at the press: the focus has not moved yet.
Target EnhanceFlow::find_target() {
  Target target;
  if (!deps_.focus) return target;
  auto window = deps_.focus->focused();
  if (!window) {
    deps_.diag("[copy] no focused window found (" + window.error().message() + "); using ctrl+c / ctrl+v");
    return target;
  }
  target.window = *window;
  if (deps_.chords) {
    target.chords = deps_.chords->lookup(*window);
    if (!(target.chords == ChordTable::standard())) {
      const std::string copy = target.chords.copy ? chord_text(*target.chords.copy) : "PRIMARY";
      deps_.diag("[copy] " + window->app + " copies with " + copy + " and pastes with " +
                 chord_text(target.chords.paste));
    }
  }
  return target;
}

bool EnhanceFlow::running() const { return enhance_running.load(); }

void EnhanceFlow::stop(std::function<void()> idle) {
  std::function<void()> cut;
  bool wait = false;
  {
    std::lock_guard l(control_->m);
    control_->stopping = true;
    // A run that finishes after this lock takes the callback; one finished before it has
    // already cleared the flag.
    if (enhance_running.load()) {
      wait = true;
      if (idle) control_->idle.push_back(std::move(idle));
      cut = control_->cut_short;
    }
  }
  if (cut) cut();
  if (!wait && idle) idle();
}

} // namespace vl
