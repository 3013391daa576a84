// X11HotkeyService against a real X server: grabs, conflicts, presses and releases.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/x11/x11_hotkey.h"
#include "platform/linux/x11/x11_key_injector.h"
#include "support.h"

// X11 after everything else: its macros (Status, None, Bool) clash with C++ names.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef Status

namespace {

using namespace vlt;
using vl::HotkeyState;

// The combination most tests register; it is the same Control+Alt+P that the --grab-key helper
// grabs, so the helper can stand in for a competing client.
const vl::ParsedBinding kCtrlAltP{vl::ModifierSet{.alt = true, .control = true}, "KeyP"};

// Collects every state the service reports, in arrival order. The handler runs on the UI thread
// while the test thread polls count() and events(), so both sides go through the one mutex.
class Recorder {
public:
  // The lambda captures this, so the Recorder must outlive every registration made with it.
  vl::HotkeyHandler handler() {
    return [this](HotkeyState s) {
      std::lock_guard l(m_);
      events_.push_back(s);
    };
  }
  // Returns a copy, so the caller can compare the sequence without holding the lock.
  std::vector<HotkeyState> events() {
    std::lock_guard l(m_);
    return events_;
  }
  size_t count(HotkeyState s) {
    std::lock_guard l(m_);
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), s));
  }

private:
  std::mutex m_;
  std::vector<HotkeyState> events_;
};

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Reads the server's locked modifiers through XKB and tests the bit that Num_Lock is mapped to. It
// runs on the UI thread because it uses GDK's display connection.
bool numlock_on() {
  return on_ui([] {
    XkbStateRec st{};
    XkbGetState(xdisplay(), XkbUseCoreKbd, &st);
    const unsigned mask = XkbKeysymToModifiers(xdisplay(), XK_Num_Lock);
    return (st.locked_mods & mask) != 0;
  });
}

// XQueryKeymap fills a 256-bit vector with one bit per key code. For example, key code 33 is byte
// 33/8 = 4, bit 33%8 = 1.
bool key_down(KeySym sym) {
  return on_ui([sym] {
    char keys[32] = {};
    XQueryKeymap(xdisplay(), keys);
    const unsigned kc = XKeysymToKeycode(xdisplay(), sym);
    return (keys[kc / 8] & (1 << (kc % 8))) != 0;
  });
}

// What the run does while the user may still hold the hotkey: let go of the modifiers,
// then Control+C, on the UI thread.
vl::Status copy_chord() {
  // Releases all four modifiers first, so the Control and Alt still held by xdotool cannot turn C
  // into Control+Alt+C. It then stops at the first failing step and returns that status; failures
  // while releasing are ignored.
  return on_ui([] {
    auto keys = vl::X11KeyInjectorFactory().create();
    for (auto k : {vl::ModifierKey::Shift, vl::ModifierKey::Control, vl::ModifierKey::Alt, vl::ModifierKey::Super})
      (void)keys->modifier(k, false);
    vl::Status st = keys->modifier(vl::ModifierKey::Control, true);
    if (st) st = keys->character(U'c', true);
    if (st) st = keys->character(U'c', false);
    if (st) st = keys->modifier(vl::ModifierKey::Control, false);
    return st;
  });
}

class HotkeyTest : public testing::Test {
protected:
  // The service is created on the UI thread, and TearDown destroys it there too.
  void SetUp() override {
    service_ = on_ui([] { return std::make_unique<vl::X11HotkeyService>(); });
  }
  // Resetting the service here, before the members are destroyed, means no registered handler can
  // still call into recorder_ after the Recorder is gone.
  void TearDown() override {
    on_ui([&] { service_.reset(); });
  }
  vl::Status register_ctrl_alt_p() {
    return on_ui([&] { return service_->register_hotkey(kCtrlAltP, recorder_.handler()); });
  }

  std::unique_ptr<vl::X11HotkeyService> service_;
  Recorder recorder_;
};

TEST_F(HotkeyTest, CombinationHeldByAnotherClientIsRefusedWithNoGrabLeftBehind) {
  // The other client holds only the NumLock variant, so our plain grab succeeds before
  // the refusal and has to be given back.
  Child other({self_exe(), "--grab-key", "numlock"}, true);
  // Waits until the other client's grab is in place, so the conflict is certain when we register.
  ASSERT_EQ(other.read_line(5s), "grabbed");

  vl::Status st = register_ctrl_alt_p();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "the key combination is already taken by another application");

  // A second client can take the plain variant only if the refused registration gave up its own
  // plain grab.
  Child probe({self_exe(), "--grab-key", "plain"}, true);
  EXPECT_EQ(probe.read_line(5s), "grabbed") << "the plain variant is still grabbed by the refused registration";
  probe.stop();
  other.stop();

  // Both children are stopped, so nothing holds either variant any more.
  EXPECT_TRUE(register_ctrl_alt_p().ok()) << "free once the other client is gone";
}

struct PressCase {
  const char* name;
  bool numlock;
  std::vector<std::vector<std::string>> release; // xdotool invocations that let go
};
// GoogleTest prints the case by its name instead of dumping its bytes.
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class HotkeyPressTest : public HotkeyTest, public testing::WithParamInterface<PressCase> {};

TEST_P(HotkeyPressTest, PressThenReleaseReachTheHandler) {
  const PressCase& c = GetParam();
  // Num_Lock toggles, so it is pressed only when the server's state differs from the case's.
  if (numlock_on() != c.numlock) xdotool({"key", "Num_Lock"});
  ASSERT_EQ(numlock_on(), c.numlock);
  ASSERT_TRUE(register_ctrl_alt_p().ok());

  xdotool({"keydown", "ctrl+alt+p"});
  // Exactly one press must arrive before anything is released.
  ASSERT_TRUE(wait_until([&] { return recorder_.count(HotkeyState::Pressed) == 1; }, 2s));
  EXPECT_EQ(recorder_.count(HotkeyState::Released), 0u);
  for (const auto& cmd : c.release) xdotool(cmd);
  ASSERT_TRUE(wait_until([&] { return recorder_.count(HotkeyState::Released) == 1; }, 2s));
  // Flushes any trailing X events through the service, so an extra Pressed or Released would show
  // in the comparison below.
  drain_x_events();
  EXPECT_EQ(recorder_.events(), (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}));

  // Leaves NumLock off again for the tests that follow.
  if (c.numlock) xdotool({"key", "Num_Lock"});
}

// Release all at once, or release the modifiers before P, each with NumLock off and on; the last
// case also lets go of Alt before Control.
INSTANTIATE_TEST_SUITE_P(
    Releases, HotkeyPressTest,
    testing::Values(PressCase{"all_together", false, {{"keyup", "ctrl+alt+p"}}},
                    PressCase{"modifiers_first", false, {{"keyup", "ctrl"}, {"keyup", "alt"}, {"keyup", "p"}}},
                    PressCase{"numlock_on", true, {{"keyup", "ctrl+alt+p"}}},
                    PressCase{
                        "numlock_on_modifiers_first", true, {{"keyup", "alt"}, {"keyup", "ctrl"}, {"keyup", "p"}}}),
    [](const testing::TestParamInfo<PressCase>& i) { return std::string(i.param.name); });

// Registers Control+Alt+P and holds it down without releasing.
TEST_F(HotkeyTest, HeldKeyRepeatsPressedAndEndsWithOneRelease) {
  ASSERT_TRUE(register_ctrl_alt_p().ok());
  xdotool({"keydown", "ctrl+alt+p"});
  // Held until the server's auto-repeat has sent more key-downs.
  EXPECT_TRUE(wait_until([&] { return recorder_.count(HotkeyState::Pressed) >= 3; }, 10s));
  xdotool({"keyup", "ctrl+alt+p"});
  ASSERT_TRUE(wait_until([&] { return recorder_.count(HotkeyState::Released) == 1; }, 2s));
  drain_x_events();
  const auto events = recorder_.events();
  EXPECT_GE(recorder_.count(HotkeyState::Pressed), 2u) << "auto-repeat key-downs are presses too";
  EXPECT_EQ(recorder_.count(HotkeyState::Released), 1u);
  // Repeat presses must not arrive after the single release.
  EXPECT_EQ(events.back(), HotkeyState::Released);
}

struct PositionCase {
  const char* name;
  std::vector<std::string> setxkbmap;
  const char* code;
  unsigned keycode;         // the key at that position on a US keyboard
  bool shift_super = false; // else Control+Alt
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class HotkeyPositionTest : public HotkeyTest, public testing::WithParamInterface<PositionCase> {
protected:
  // The base class destroys the service first; the layout is then put back to us, so later tests
  // do not inherit ru.
  void TearDown() override {
    HotkeyTest::TearDown();
    run({"setxkbmap", "us"});
  }
};

// The binding names a key position; layouts without Latin letters must still find it.
TEST_P(HotkeyPositionTest, BindingGrabsTheKeyAtItsUsPosition) {
  const PositionCase& c = GetParam();
  std::vector<std::string> cmd{"setxkbmap"};
  cmd.insert(cmd.end(), c.setxkbmap.begin(), c.setxkbmap.end());
  ASSERT_EQ(run(cmd).exit_code, 0);
  const vl::ModifierSet mods =
      c.shift_super ? vl::ModifierSet{.shift = true, .super = true} : vl::ModifierSet{.alt = true, .control = true};
  const vl::ParsedBinding binding{mods, c.code};
  // Registration happens after setxkbmap, so the service must resolve the position under the new
  // layout.
  ASSERT_TRUE(on_ui([&] { return service_->register_hotkey(binding, recorder_.handler()); }).ok());

  // Sends raw key codes through XTest instead of key names through xdotool, because under ru the
  // key at this position no longer produces the Latin keysym. The modifier key codes are looked up
  // by keysym. The order is m1, m2 and the key down, then the key, m2 and m1 up.
  on_ui([&] {
    Display* d = xdisplay();
    const unsigned m1 = XKeysymToKeycode(d, c.shift_super ? XK_Shift_L : XK_Control_L);
    const unsigned m2 = XKeysymToKeycode(d, c.shift_super ? XK_Super_L : XK_Alt_L);
    for (auto [kc, down] :
         {std::pair{m1, true}, {m2, true}, {c.keycode, true}, {c.keycode, false}, {m2, false}, {m1, false}})
      XTestFakeKeyEvent(d, kc, down, CurrentTime);
    // Flushes the fake events to the server before the test thread starts waiting.
    XSync(d, False);
  });
  EXPECT_TRUE(wait_until([&] { return recorder_.count(HotkeyState::Released) == 1; }, 2s));
  EXPECT_EQ(recorder_.count(HotkeyState::Pressed), 1u);
}

// Each case gives the layout, the binding's key code name and the key code expected at that
// position; the last case also switches to Shift+Super.
INSTANTIATE_TEST_SUITE_P(Layouts, HotkeyPositionTest,
                         testing::Values(PositionCase{"us_KeyP", {"us"}, "KeyP", 33},
                                         PositionCase{"ru_KeyP", {"ru"}, "KeyP", 33},
                                         PositionCase{"us_ru_KeyP", {"-layout", "us,ru"}, "KeyP", 33},
                                         PositionCase{"ru_Slash", {"ru"}, "Slash", 61},
                                         PositionCase{"ru_Digit5", {"ru"}, "Digit5", 14},
                                         PositionCase{"ru_Period", {"ru"}, "Period", 60},
                                         PositionCase{"us_shift_super_F9", {"us"}, "F9", 75, true}),
                         [](const testing::TestParamInfo<PositionCase>& i) { return std::string(i.param.name); });

TEST_F(HotkeyTest, UnregisteredCombinationNoLongerReachesTheHandler) {
  ASSERT_TRUE(register_ctrl_alt_p().ok());
  // Unregisters on the UI thread, like the registration.
  ASSERT_TRUE(on_ui([&] { return service_->unregister_hotkey(kCtrlAltP); }).ok());
  xdotool({"key", "ctrl+alt+p"});
  // Makes sure any press the server did deliver has reached the service before the check.
  drain_x_events();
  EXPECT_TRUE(recorder_.events().empty());
  // And another client may take it now.
  Child probe({self_exe(), "--grab-key", "plain"}, true);
  EXPECT_EQ(probe.read_line(5s), "grabbed");
}

TEST_F(HotkeyTest, CopyInjectedWhileTheHotkeyIsStillHeldReachesTheFocusedEditor) {
  LoopMainThread main_thread;
  auto clip = on_ui([&] { return std::make_unique<vl::GtkClipboardService>(main_thread); });
  Editor editor("held hotkey selection");
  ASSERT_TRUE(editor.ready());
  xdotool({"key", "ctrl+a"});
  // Cleared first, so text left over from an earlier test cannot satisfy the wait.
  ASSERT_TRUE(clip->clear().ok());
  ASSERT_TRUE(register_ctrl_alt_p().ok());

  xdotool({"keydown", "ctrl+alt+p"});
  ASSERT_TRUE(wait_until([&] { return recorder_.count(HotkeyState::Pressed) >= 1; }, 2s));
  // Confirms the server still sees P down before injecting, so the copy really happens while the
  // hotkey is held.
  ASSERT_TRUE(key_down(XK_p));
  ASSERT_TRUE(copy_chord().ok());
  // Polls every 20 ms for up to one second until the editor has put the selection on the
  // clipboard.
  const bool copied = wait_until(
      [&] {
        auto t = clip->read_text();
        return t.ok() && *t == "held hotkey selection";
      },
      1s, 20ms);
  // Checked before the release below: the injection must not have let go of P.
  const bool still_held = key_down(XK_p);
  xdotool({"keyup", "ctrl+alt+p"});

  EXPECT_TRUE(copied) << "the editor never saw the injected Control+C";
  EXPECT_TRUE(still_held);
  // The single Released comes only from the real key-up above.
  EXPECT_TRUE(wait_until([&] { return recorder_.count(HotkeyState::Released) == 1; }, 2s));
}

} // namespace
