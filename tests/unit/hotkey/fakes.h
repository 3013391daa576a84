#pragma once
// Recording fakes for the hotkey run. Notifier, events, diag lines, clipboard writes, key
// events and sleeps all land in one ordered Log so tests can assert their order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/ports.h"
#include "hotkey/app_chords.h"
#include "hotkey/ports.h"

namespace vl {
inline bool operator==(const ClipboardTarget& a, const ClipboardTarget& b) {
  return a.name == b.name && a.bytes == b.bytes;
}
} // namespace vl

namespace vl::test {

class Log {
public:
  void add(std::string entry) {
    std::lock_guard l(m_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard l(m_);
    return entries_;
  }
  // Entries starting with any of the prefixes, in order.
  std::vector<std::string> only(std::initializer_list<std::string_view> prefixes) const {
    std::vector<std::string> out;
    for (auto& e : entries())
      for (auto p : prefixes)
        if (std::string_view(e).starts_with(p)) {
          out.push_back(e);
          break;
        }
    return out;
  }
  // Entries after the first one equal to `entry`.
  std::vector<std::string> after(std::string_view entry) const {
    auto all = entries();
    auto it = std::find(all.begin(), all.end(), entry);
    return it == all.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, all.end());
  }
  bool contains(std::string_view entry) const {
    for (auto& e : entries())
      if (e == entry) return true;
    return false;
  }
  void clear() {
    std::lock_guard l(m_);
    entries_.clear();
  }

private:
  mutable std::mutex m_;
  std::vector<std::string> entries_;
};

// A clipboard holding an optional text, an optional image and any other targets. Writes
// are logged ("clipboard: ..."); reads are not.
class FakeClipboard final : public Clipboard {
public:
  explicit FakeClipboard(Log& log) : log_(log) {}

  std::optional<std::string> text;
  std::optional<ClipboardImage> image;
  ClipboardContents others;           // e.g. text/html, text/uri-list
  std::optional<std::string> primary; // the PRIMARY selection

  // Failures.
  std::function<Result<std::string>()> read_text_script; // replaces the text read when set
  bool formats_supported = true;                         // false: the formats cannot be listed
  std::function<void()> on_formats;                      // e.g. an owner that takes its time to convert
  std::function<void(const std::string&)> after_read;    // e.g. another copy between two reads
  std::map<std::string, Error> failing_text_writes;      // text → error of its write
  std::optional<Error> offer_error;
  std::optional<Error> clear_error;

  // Another program (the one with the selection) takes the clipboard.
  void copied_by_app(const std::string& t) {
    std::lock_guard l(m_);
    ++takes;
    text = t;
    image.reset();
    others.clear();
  }

  Result<std::string> read_text() override {
    std::lock_guard l(m_);
    if (read_text_script) return read_text_script();
    if (!text) return Error(kClipEmpty);
    return *text;
  }
  Result<ClipboardImage> read_image() override {
    std::lock_guard l(m_);
    if (!image) return Error(kClipEmpty);
    return *image;
  }
  Status write_text(const std::string& t) override { return write(t, ""); }
  Status write_secret_text(const std::string& t) override { return write(t, " (secret)"); }
  uint64_t foreign_takes() override { return takes.load(); }
  std::atomic<uint64_t> takes{0};
  uint64_t reads_served() override { return reads.load(); }
  std::atomic<uint64_t> reads{0};

  // The focused application pastes: it fetches what the clipboard (or PRIMARY) offers.
  std::string pasted_by_app(bool from_primary = false) {
    std::lock_guard l(m_);
    ++reads;
    return (from_primary ? primary : text).value_or("");
  }

  Status write(const std::string& t, const std::string& note) {
    std::lock_guard l(m_);
    if (auto it = failing_text_writes.find(t); it != failing_text_writes.end()) {
      log_.add("clipboard: write_text \"" + t + "\"" + note + " failed");
      return it->second;
    }
    log_.add("clipboard: write_text \"" + t + "\"" + note);
    text = t;
    image.reset();
    others.clear();
    return {};
  }
  Status write_image(const ClipboardImage& img) override {
    std::lock_guard l(m_);
    log_.add("clipboard: write_image " + std::to_string(img.width) + "x" + std::to_string(img.height));
    image = img;
    text.reset();
    others.clear();
    return {};
  }
  Status clear() override {
    std::lock_guard l(m_);
    log_.add("clipboard: clear");
    if (clear_error) return *clear_error;
    text.reset();
    image.reset();
    others.clear();
    return {};
  }
  Result<ClipboardOffer> formats(Deadline) override {
    std::lock_guard l(m_);
    if (on_formats) on_formats();
    if (!formats_supported) return Error(kClipUnsupported);
    ClipboardOffer offer;
    for (const ClipboardTarget& t : contents_locked()) {
      if (t.form == ClipboardForm::Text) {
        offer.texts.push_back(t.name);
        if (offer.text_form.empty() && t.alias_of.empty()) offer.text_form = t.name;
      } else if (t.form == ClipboardForm::Image) {
        offer.images.push_back(t.name);
        if (offer.image_form.empty() && t.alias_of.empty()) offer.image_form = t.name;
      } else {
        offer.others.push_back(t.name);
      }
    }
    return offer;
  }
  Result<std::string> read(const std::string& format, Deadline deadline) override {
    auto got = read_locked(format, deadline);
    if (after_read) after_read(format);
    return got;
  }
  Result<std::string> read_locked(const std::string& format, Deadline) {
    std::lock_guard l(m_);
    const ClipboardContents all = contents_locked();
    auto named = [&](const std::string& name) {
      return std::find_if(all.begin(), all.end(), [&](const ClipboardTarget& t) { return t.name == name; });
    };
    auto it = named(format);
    if (it != all.end() && !it->alias_of.empty()) it = named(it->alias_of);
    if (it == all.end()) return Error(kClipEmpty);
    return it->bytes;
  }
  Status offer(const ClipboardContents& c) override {
    std::lock_guard l(m_);
    std::string names;
    for (auto& t : c) names += (names.empty() ? "" : ",") + t.name;
    if (offer_error) {
      log_.add("clipboard: offer " + names + " failed");
      return *offer_error;
    }
    log_.add("clipboard: offer " + names);
    text.reset();
    image.reset();
    others.clear();
    for (auto& t : c) {
      if (t.name == "UTF8_STRING")
        text = t.bytes;
      else if (t.name == "image/png")
        image = ClipboardImage{0, 0, t.bytes};
      else
        others.push_back(t);
    }
    return {};
  }

  Result<std::string> read_selection_text() override {
    std::lock_guard l(m_);
    if (!primary) return Error(kClipEmpty);
    return *primary;
  }
  Status write_selection_text(const std::string& t) override {
    std::lock_guard l(m_);
    log_.add("clipboard: write_primary \"" + t + "\"");
    primary = t;
    return {};
  }

  ClipboardContents contents() {
    std::lock_guard l(m_);
    return contents_locked();
  }

private:
  ClipboardContents contents_locked() const {
    ClipboardContents out;
    if (text) out.push_back({"UTF8_STRING", *text, {}, ClipboardForm::Text});
    if (image) out.push_back({"image/png", image->bytes, {}, ClipboardForm::Image});
    out.insert(out.end(), others.begin(), others.end());
    return out;
  }
  Log& log_;
  std::recursive_mutex m_;
};

// Key events are logged as "key: Control down", "key: c up". `failures` maps an event to
// the error it fails with; "Control up#2" fails only the second "Control up" of an injector.
// Dropping the injector releases what it still holds ("key: Control up (on drop)").
class FakeInjector final : public KeyInjector {
public:
  FakeInjector(Log& log, const std::map<std::string, std::string>& failures,
               std::function<void(const std::string&)> on_event)
      : log_(log), failures_(failures), on_event_(std::move(on_event)) {}
  ~FakeInjector() override {
    for (auto& k : held_) log_.add("key: " + k + " up (on drop)");
    log_.add("key: injector dropped");
  }
  Status modifier(ModifierKey key, bool press) override { return event(name(key), press); }
  Status character(char32_t ch, bool press) override { return event(std::string(1, static_cast<char>(ch)), press); }
  Status named_key(const std::string& name, bool press) override { return event(name, press); }

private:
  static std::string name(ModifierKey k) {
    switch (k) {
    case ModifierKey::Shift: return "Shift";
    case ModifierKey::Control: return "Control";
    case ModifierKey::Alt: return "Alt";
    case ModifierKey::Super: return "Super";
    case ModifierKey::ShiftR: return "Shift_R";
    case ModifierKey::ControlR: return "Control_R";
    case ModifierKey::AltR: return "Alt_R";
    case ModifierKey::SuperR: return "Super_R";
    case ModifierKey::Level3: return "ISO_Level3_Shift";
    }
    return "?";
  }
  Status event(const std::string& key, bool press) {
    const std::string ev = key + (press ? " down" : " up");
    const int n = ++seen_[ev];
    for (const std::string& k : {ev, ev + "#" + std::to_string(n)}) {
      if (auto it = failures_.find(k); it != failures_.end()) return Error(it->second);
    }
    log_.add("key: " + ev);
    if (press)
      held_.insert(key);
    else
      held_.erase(key);
    if (on_event_) on_event_(ev);
    return {};
  }
  Log& log_;
  std::map<std::string, std::string> failures_;
  std::function<void(const std::string&)> on_event_;
  std::map<std::string, int> seen_;
  std::set<std::string> held_;
};

class FakeInjectorFactory final : public KeyInjectorFactory {
public:
  explicit FakeInjectorFactory(Log& log) : log_(log) {}
  std::map<std::string, std::string> failures;
  // What the focused application does with a key event that reached it.
  std::function<void(const std::string&)> on_event;
  std::unique_ptr<KeyInjector> create() override { return std::make_unique<FakeInjector>(log_, failures, on_event); }
  // Set: no keys can be typed now, and this says why.
  std::optional<std::string> not_ready;
  Status ready() override {
    if (not_ready) return Error(*not_ready);
    return {};
  }

private:
  Log& log_;
};

// The focused window, changed by the test ("focus: ..." is not logged: reads are free).
class FakeFocus final : public FocusProbe {
public:
  std::optional<FocusedWindow> window = FocusedWindow{1, "mousepad", "Mousepad"};
  Result<FocusedWindow> focused() override {
    std::lock_guard l(m_);
    if (!window) return Error("no focused window");
    return *window;
  }
  void set(std::optional<FocusedWindow> w) {
    std::lock_guard l(m_);
    window = std::move(w);
  }

private:
  std::mutex m_;
};

// Modifier keys the user holds on some keyboard: down for the next `polls` looks.
class FakeModifiers final : public ModifierProbe {
public:
  explicit FakeModifiers(Log& log) : log_(log) {}
  std::atomic<int> polls{0};
  bool any_down() override {
    const bool down = polls.load() > 0;
    if (down) --polls;
    log_.add(std::string("modifiers: ") + (down ? "held" : "free"));
    return down;
  }

private:
  Log& log_;
};

// Runs each task at once on the caller's thread; a delayed task advances the time it is
// given (if any) and runs at once too.
class InlineMain final : public MainThread {
public:
  bool is_ui_thread() const override { return true; }
  std::function<void(std::chrono::milliseconds)> on_delay;
  Status post(std::function<void()> task) override {
    task();
    return {};
  }
  Status post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    if (on_delay) on_delay(delay);
    task();
    return {};
  }
};

// Refuses every task.
class RefusingMain final : public MainThread {
public:
  bool is_ui_thread() const override { return false; }
  explicit RefusingMain(std::string why) : why_(std::move(why)) {}
  Status post(std::function<void()>) override { return Error(why_); }
  Status post_after(std::chrono::milliseconds, std::function<void()>) override { return Error(why_); }

private:
  std::string why_;
};

// Accepts tasks and keeps them until the test runs or drops them (a busy UI thread).
class HeldMain final : public MainThread {
public:
  bool is_ui_thread() const override { return false; }
  Status post(std::function<void()> task) override {
    std::lock_guard l(m_);
    tasks_.push_back(std::move(task));
    return {};
  }
  Status post_after(std::chrono::milliseconds, std::function<void()> task) override { return post(std::move(task)); }
  size_t pending() {
    std::lock_guard l(m_);
    return tasks_.size();
  }
  void run_all() {
    for (auto& t : take()) t();
  }
  void drop_all() { take(); }

private:
  std::vector<std::function<void()>> take() {
    std::lock_guard l(m_);
    return std::exchange(tasks_, {});
  }
  std::mutex m_;
  std::vector<std::function<void()>> tasks_;
};

// Accepts tasks and destroys them unrun.
class DroppingMain final : public MainThread {
public:
  bool is_ui_thread() const override { return false; }
  Status post(std::function<void()>) override { return {}; }
  Status post_after(std::chrono::milliseconds, std::function<void()>) override { return {}; }
};

class InlineTasks final : public TaskRunner {
public:
  void spawn(std::function<void()> task) override { task(); }
};

// Keeps spawned tasks until the test runs them, so a test sees exactly what is queued.
class ManualTasks final : public TaskRunner {
public:
  void spawn(std::function<void()> task) override {
    std::lock_guard l(m_);
    queue_.push_back(std::move(task));
  }
  size_t queued() {
    std::lock_guard l(m_);
    return queue_.size();
  }
  // Runs queued tasks, including those they queue, until none is left.
  void run_all() {
    for (;;) {
      std::function<void()> t;
      {
        std::lock_guard l(m_);
        if (queue_.empty()) return;
        t = std::move(queue_.front());
        queue_.pop_front();
      }
      t();
    }
  }

private:
  std::mutex m_;
  std::deque<std::function<void()>> queue_;
};

// Virtual time: sleeping advances it at once. Sleeps are logged ("sleep 150").
class FakeClock final : public Clock {
public:
  explicit FakeClock(Log& log) : log_(log) {}
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(elapsed_.load());
  }
  void sleep(std::chrono::milliseconds d) override {
    log_.add("sleep " + std::to_string(d.count()));
    elapsed_ += d.count();
    if (on_sleep) on_sleep(d.count());
  }
  long long elapsed_ms() const { return elapsed_.load(); }
  void pass(std::chrono::milliseconds d) { elapsed_ += d.count(); } // time spent working, not sleeping
  // Called after each sleep with its length: something that happens while the caller waits.
  std::function<void(long long)> on_sleep;

private:
  Log& log_;
  std::atomic<long long> elapsed_{0};
};

// The tray's preset and the record of the registered binding, as the core keeps them.
class FakeAppState final : public PresetSource, public BindingSlot {
public:
  std::string preset() const override {
    std::lock_guard l(m_);
    return preset_;
  }
  void set_preset(std::string p) {
    std::lock_guard l(m_);
    preset_ = std::move(p);
  }
  std::optional<ParsedBinding> take_registered_hotkey() override {
    std::lock_guard l(m_);
    return std::exchange(binding_, std::nullopt);
  }
  void set_registered_hotkey(ParsedBinding b) override {
    std::lock_guard l(m_);
    binding_ = std::move(b);
  }
  std::optional<ParsedBinding> registered_hotkey() const {
    std::lock_guard l(m_);
    return binding_;
  }

private:
  mutable std::mutex m_;
  std::string preset_;
  std::optional<ParsedBinding> binding_;
};

class FakeNotifier final : public Notifier {
public:
  explicit FakeNotifier(Log& log) : log_(log) {}
  void notify(const std::string& title, const std::string& body) override {
    log_.add("notify: " + title + " / " + body);
  }

private:
  Log& log_;
};

class FakeEvents final : public EventSink {
public:
  explicit FakeEvents(Log& log) : log_(log) {}
  void emit(std::string_view name, const nlohmann::json& payload) override {
    log_.add("event: " + std::string(name) + " " + payload.dump());
  }

private:
  Log& log_;
};

inline std::string describe(const ParsedBinding& b) {
  std::string s;
  if (b.modifiers.control) s += "Control+";
  if (b.modifiers.alt) s += "Alt+";
  if (b.modifiers.shift) s += "Shift+";
  if (b.modifiers.super) s += "Super+";
  return s + b.key;
}

// Logs "hotkey: register Control+Alt+KeyP" / "hotkey: unregister ..."; refuses the
// combinations listed in `held_elsewhere`.
class FakeHotkeyService final : public HotkeyService {
public:
  explicit FakeHotkeyService(Log& log) : log_(log) {}
  std::set<std::string> held_elsewhere;
  std::optional<Error> unregister_error;
  std::map<std::string, HotkeyHandler> active;

  Status register_hotkey(const ParsedBinding& b, HotkeyHandler handler) override {
    const std::string d = describe(b);
    if (held_elsewhere.count(d)) {
      log_.add("hotkey: register " + d + " refused");
      return Error("combination held by another client");
    }
    log_.add("hotkey: register " + d);
    active[d] = std::move(handler);
    return {};
  }
  Status unregister_hotkey(const ParsedBinding& b) override {
    const std::string d = describe(b);
    log_.add("hotkey: unregister " + d);
    active.erase(d);
    if (unregister_error) return *unregister_error;
    return {};
  }

private:
  Log& log_;
};

// Built-in rules as a platform hands them in: one terminal with Control+Shift+C/V, one
// that copies only through the highlighted-text buffer.
inline std::vector<AppChordRule> terminal_chords() {
  return {{"xfce4-terminal",
           {KeyChord{{ModifierKey::Control, ModifierKey::Shift}, "c"},
            KeyChord{{ModifierKey::Control, ModifierKey::Shift}, "v"}}},
          {"xterm", {std::nullopt, KeyChord{{ModifierKey::Shift}, "Insert"}}}};
}

} // namespace vl::test
