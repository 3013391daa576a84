#include <gtest/gtest.h>

#include "hotkey/key_chord.h"
#include "platform/linux/logic/portal_shortcuts.h"
#include "unit/hotkey/fakes.h"

namespace vl {
namespace {

using Lines = std::vector<std::string>;

class FakeGlobalShortcuts final : public GlobalShortcutsPort {
public:
  explicit FakeGlobalShortcuts(test::Log& log) : log_(log) {}
  uint32_t version() const override { return 1; }
  void bind(const ShortcutRequest& r, std::function<void(Result<std::string>)> done) override {
    log_.add("portal: bind " + r.id + " " + r.preferred_trigger + " \"" + r.description + "\"");
    pending_ = std::move(done);
  }
  void on_signals(Signals s) override { signals = std::move(s); }
  void answer(Result<std::string> r) { std::exchange(pending_, {})(std::move(r)); }
  Signals signals;

private:
  test::Log& log_;
  std::function<void(Result<std::string>)> pending_;
};

struct Shortcuts {
  test::Log log;
  FakeGlobalShortcuts port{log};
  PortalShortcuts shortcuts{port, [](std::string_view) {}};
  std::vector<std::string> shown; // what the settings page was told
  Shortcuts() {
    shortcuts.watch_trigger([this](const std::string& t) { shown.push_back(t); });
  }
  HotkeyHandler handler() {
    return [this](HotkeyState s) { log.add(s == HotkeyState::Pressed ? "hotkey: pressed" : "hotkey: released"); };
  }
};

TEST(PortalShortcuts, BindingsInThePortalsShortcutFormat) {
  const std::pair<const char*, const char*> cases[] = {
      {"CommandOrControl+Alt+KeyP", "CTRL+ALT+p"},
      {"Control+Shift+Super+F9", "CTRL+SHIFT+LOGO+F9"},
      {"Alt+Digit5", "ALT+5"},
      {"Control+Alt+Space", "CTRL+ALT+space"},
      {"Control+Slash", "CTRL+slash"},
  };
  for (auto [binding, trigger] : cases) EXPECT_EQ(xdg_trigger(*parse_binding(binding)), trigger) << binding;
}

TEST(PortalShortcuts, RegisteringBindsAndTheAssignedTriggerReachesThePage) {
  Shortcuts s;
  ASSERT_TRUE(s.shortcuts.register_hotkey(*parse_binding("Control+Alt+KeyP"), s.handler()).ok());
  EXPECT_EQ(s.log.entries(), (Lines{"portal: bind enhance CTRL+ALT+p \"Enhance the selected text\""}));
  s.port.answer(std::string("Ctrl+Alt+P"));
  EXPECT_EQ(s.shortcuts.assigned_trigger(), "Ctrl+Alt+P");
  // The user changed it in the desktop's settings.
  s.port.signals.changed("enhance", "Super+E");
  s.port.signals.changed("other", "F1");
  EXPECT_EQ(s.shown, (Lines{"Ctrl+Alt+P", "Super+E"}));
}

TEST(PortalShortcuts, ARebindAsksThePortalAgainAndAFailedOneClearsTheTrigger) {
  Shortcuts s;
  ASSERT_TRUE(s.shortcuts.register_hotkey(*parse_binding("Control+Alt+KeyP"), s.handler()).ok());
  s.port.answer(std::string("Ctrl+Alt+P"));
  // The recorder in the page: unregister while recording, then the new binding.
  ASSERT_TRUE(s.shortcuts.unregister_hotkey(*parse_binding("Control+Alt+KeyP")).ok());
  s.port.signals.activated("enhance");
  ASSERT_TRUE(s.shortcuts.register_hotkey(*parse_binding("Control+Alt+KeyE"), s.handler()).ok());
  s.port.answer(Error("the desktop's dialog was declined"));
  EXPECT_EQ(s.log.only({"portal:", "hotkey:"}),
            (Lines{"portal: bind enhance CTRL+ALT+p \"Enhance the selected text\"",
                   "portal: bind enhance CTRL+ALT+e \"Enhance the selected text\""}));
  EXPECT_EQ(s.shown, (Lines{"Ctrl+Alt+P", ""})); // the page then points to the desktop's settings
}

TEST(PortalShortcuts, ActivatedToDeactivatedIsAPressHeldUntilItsRelease) {
  Shortcuts s;
  ASSERT_TRUE(s.shortcuts.register_hotkey(*parse_binding("Control+Alt+KeyP"), s.handler()).ok());
  EXPECT_FALSE(s.shortcuts.any_down());
  s.port.signals.activated("enhance");
  EXPECT_TRUE(s.shortcuts.any_down());
  s.port.signals.deactivated("enhance");
  EXPECT_FALSE(s.shortcuts.any_down());
  EXPECT_EQ(s.log.only({"hotkey:"}), (Lines{"hotkey: pressed", "hotkey: released"}));
}

// A press through the portal, then the run's copy chord; `release_after` looks at the held
// keys (0: never released). Returns how many times the chord looked.
int copy_after_press(Shortcuts& s, int release_after) {
  EXPECT_TRUE(s.shortcuts.register_hotkey(*parse_binding("Control+Alt+KeyP"), s.handler()).ok());
  s.port.signals.activated("enhance");
  test::FakeInjectorFactory injectors(s.log);
  test::InlineMain main;
  int timers = 0;
  main.on_delay = [&](std::chrono::milliseconds) {
    if (++timers == release_after) s.port.signals.deactivated("enhance");
  };
  ChordOptions options;
  options.held = &s.shortcuts;
  EXPECT_TRUE(send_key_chord(main, injectors, Chord::Copy, *parse_key_chord("ctrl+c"), options).ok());
  return timers;
}

TEST(PortalShortcuts, TheRunsCopyChordWaitsForDeactivated) {
  Shortcuts s;
  EXPECT_EQ(copy_after_press(s, 3), 3);
  const Lines order = s.log.only({"hotkey:", "key: Control down", "key: c down"});
  EXPECT_EQ(order, (Lines{"hotkey: pressed", "hotkey: released", "key: Control down", "key: c down"}));
}

TEST(PortalShortcuts, ADeactivatedThatNeverComesHoldsTheChordOnlyForTheBoundedWait) {
  Shortcuts s;
  EXPECT_EQ(copy_after_press(s, 0), kModifierPolls);
  EXPECT_TRUE(s.log.contains("key: c down"));
}

} // namespace
} // namespace vl
