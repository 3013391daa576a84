// X11KeyInjector: Control+C and Control+V reach a real editor under us, ru and us,ru.
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/gtk/gtk_clipboard.h"
#include "platform/linux/x11/x11_key_injector.h"
#include "support.h"

// X11 after everything else: its macros (Status, None, Bool) clash with C++ names.
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace {

using namespace vlt;
using vl::ModifierKey;

Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The whole core keyboard mapping, to see that a borrowed key code was given back.
std::vector<KeySym> keyboard_mapping() {
  return on_ui([] {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(xdisplay(), &min, &max);
    KeySym* raw = XGetKeyboardMapping(xdisplay(), static_cast<::KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> out(raw, raw + (max - min + 1) * per);
    XFree(raw);
    return out;
  });
}

int active_group() {
  return on_ui([] {
    XkbStateRec st{};
    XkbGetState(xdisplay(), XkbUseCoreKbd, &st);
    return static_cast<int>(st.group);
  });
}

bool key_down(KeySym sym) {
  return on_ui([sym] {
    char keys[32] = {};
    XQueryKeymap(xdisplay(), keys);
    const unsigned kc = XKeysymToKeycode(xdisplay(), sym);
    return kc && (keys[kc / 8] & (1 << (kc % 8))) != 0;
  });
}

// Control + letter, as the program's chords send it, on the UI thread.
vl::Status chord(char32_t letter) {
  return on_ui([letter] {
    auto keys = vl::X11KeyInjectorFactory().create();
    for (auto k : {ModifierKey::Shift, ModifierKey::Control, ModifierKey::Alt, ModifierKey::Super})
      (void)keys->modifier(k, false);
    vl::Status st = keys->modifier(ModifierKey::Control, true);
    if (st) st = keys->character(letter, true);
    if (st) st = keys->character(letter, false);
    if (st) st = keys->modifier(ModifierKey::Control, false);
    return st;
  });
}

struct Layout {
  const char* name;
  std::vector<std::string> setxkbmap;
  int group; // group to lock once set
};
void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }

class KeyInjectorTest : public testing::Test {
protected:
  void SetUp() override {
    clip_ = on_ui([&] { return std::make_unique<vl::GtkClipboardService>(main_thread_); });
  }
  void TearDown() override { run({"setxkbmap", "us"}); }

  void use_layout(const Layout& l) {
    std::vector<std::string> cmd{"setxkbmap"};
    cmd.insert(cmd.end(), l.setxkbmap.begin(), l.setxkbmap.end());
    ASSERT_EQ(run(cmd).exit_code, 0);
    if (l.group) {
      on_ui([&] {
        XkbLockGroup(xdisplay(), XkbUseCoreKbd, static_cast<unsigned>(l.group));
        XSync(xdisplay(), False);
      });
    }
    // The editor sees the layout change before any later key: events reach it in order.
    ASSERT_TRUE(wait_until([&] { return active_group() == l.group; }, 1s));
  }

  std::optional<std::string> clipboard_text_after(const std::function<void()>& act) {
    EXPECT_TRUE(clip_->clear().ok());
    act();
    std::optional<std::string> got;
    wait_until(
        [&] {
          auto t = clip_->read_text();
          if (t.ok()) got = *t;
          return t.ok();
        },
        30s, 20ms); // returns at the first text; the bound only ends a broken run
    return got;
  }

  LoopMainThread main_thread_;
  std::unique_ptr<vl::GtkClipboardService> clip_;
};

class KeyInjectorLayoutTest : public KeyInjectorTest, public testing::WithParamInterface<Layout> {};

TEST_P(KeyInjectorLayoutTest, CopyAndPasteChordsWorkInAnEditor) {
  run({"setxkbmap", "us"});
  Editor editor("draft under test");
  ASSERT_TRUE(editor.ready());
  xdotool({"key", "ctrl+a"});
  use_layout(GetParam());
  const auto mapping_before = keyboard_mapping();

  EXPECT_EQ(clipboard_text_after([] { EXPECT_TRUE(chord(U'c').ok()); }), "draft under test");

  // Paste over the still selected draft, then select all and copy to read the editor back.
  ASSERT_TRUE(clip_->write_text("pasted back").ok());
  ASSERT_TRUE(chord(U'v').ok());
  // The editor fetches the pasted text a little later. The draft was selected, so the
  // editor owned PRIMARY; the paste replaces the selection and PRIMARY goes empty.
  const auto primary = [] { return run({"xclip", "-o", "-selection", "primary"}).out; };
  EXPECT_TRUE(wait_until([&] { return primary().empty(); }, 30s, 50ms)) << "the paste never landed";
  ASSERT_TRUE(chord(U'a').ok());
  EXPECT_TRUE(wait_until([&] { return primary() == "pasted back"; }, 30s, 50ms));
  EXPECT_EQ(clipboard_text_after([] { EXPECT_TRUE(chord(U'c').ok()); }), "pasted back");

  EXPECT_EQ(keyboard_mapping(), mapping_before) << "a key code borrowed for a letter was not given back";
  EXPECT_FALSE(key_down(XK_Control_L));
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeyInjectorLayoutTest,
                         testing::Values(Layout{"us", {"us"}, 0}, Layout{"ru_only", {"ru"}, 0},
                                         Layout{"us_ru_with_ru_active", {"-layout", "us,ru"}, 1}),
                         [](const testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

TEST_F(KeyInjectorTest, DiscardingTheInjectorLetsGoOfHeldKeysAndBorrowedKeyCodes) {
  use_layout({"ru_only", {"ru"}, 0});
  const auto mapping_before = keyboard_mapping();
  on_ui([] {
    auto keys = vl::X11KeyInjectorFactory().create();
    EXPECT_TRUE(keys->modifier(ModifierKey::Shift, true).ok());
    EXPECT_TRUE(keys->character(U'q', true).ok()); // no key for it in ru: borrowed
  });
  EXPECT_FALSE(key_down(XK_Shift_L));
  EXPECT_EQ(keyboard_mapping(), mapping_before);
}

} // namespace
