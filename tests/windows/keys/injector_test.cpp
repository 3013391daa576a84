/*
 * Tests send_key_chord through the SendInput injector with a fake KeySystem. Recorder says which
 * keys the user holds, maps letters to virtual keys and turns each send into one text line.
 * InlineMain runs posted tasks at once, so the whole chord is recorded before the call returns.
 * The cases check the events sent while modifiers are held, a layout lacking the letter, a key the
 * layout cannot type, and a failing send.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hotkey/key_chord.h"
#include "platform/windows/win32/send_input_injector.h"

namespace vl::win {
namespace {

// Runs every task at once, on the calling thread.
class InlineMain final : public MainThread {
public:
  bool is_ui_thread() const override { return true; }
  Status post(std::function<void()> task) override {
    task();
    return {};
  }
  // The delay is ignored: delayed tasks run now too, so no test waits and the calls list is final
  // when send_key_chord returns.
  Status post_after(std::chrono::milliseconds, std::function<void()> task) override {
    task();
    return {};
  }
};

// Labels the virtual-key codes the expected lines use; any other code prints as the character of
// that value, so 'C' (0x43) prints C.
std::string name_of(uint16_t vk) {
  switch (vk) {
  case 0xA0: return "LShift";
  case 0xA1: return "RShift";
  case 0xA2: return "LCtrl";
  case 0xA3: return "RCtrl";
  case 0xA4: return "LAlt";
  case 0xA5: return "RAlt";
  case 0x5B: return "LWin";
  case 0x5C: return "RWin";
  case kDummyKey: return "dummy";
  case 0x2D: return "Insert";
  }
  return std::string(1, char(vk));
}

// Each SendInput call as one line: "LCtrl up, C down, …".
struct Recorder {
  std::set<uint16_t> down; // what the user holds
  std::vector<std::string> calls;
  bool no_c = false; // a layout without "c"

  KeySystem system() {
    KeySystem s;
    s.is_down = [this](uint16_t vk) { return down.count(vk) > 0; };
    // Letters a to z map to the uppercase letter's virtual key with shift state 0, e.g. U'v' gives
    // ('V', 0). With no_c set, 'c' has no key, and characters other than letters and é have none
    // either.
    s.key_for_char = [this](char32_t ch) -> std::optional<std::pair<uint16_t, uint8_t>> {
      if (ch == U'c' && no_c) return std::nullopt;
      if (ch >= U'a' && ch <= U'z') return std::pair<uint16_t, uint8_t>{uint16_t('A' + (ch - U'a')), 0};
      if (ch == U'é') return std::pair<uint16_t, uint8_t>{uint16_t('2'), 1}; // needs Shift: not typed
      return std::nullopt;
    };
    // One line per send call, so the size of calls counts sends; this fake send reports success on
    // every call.
    s.send = [this](const std::vector<KeyEvent>& events) {
      std::string line;
      for (const KeyEvent& e : events)
        line += (line.empty() ? "" : ", ") + name_of(e.key.vk) + (e.up ? " up" : " down");
      calls.push_back(line);
      return Status{};
    };
    return s;
  }
};

struct ChordCase {
  std::set<uint16_t> held;
  KeyChord chord;
  const char* events;
};

TEST(SendInputInjector, OneCallPerChordReleasingOnlyWhatTheUserHolds) {
  const KeyChord ctrl_c{{ModifierKey::Control}, "c"};
  // Each expected line releases what the user holds, presses the chord's modifiers on the left
  // side, taps the key, then releases the modifiers in reverse, all in one send.
  const ChordCase cases[] = {
      {{}, ctrl_c, "LCtrl down, C down, C up, LCtrl up"},
      // The hotkey's Control and Alt still down, on the side the user holds them.
      {{0xA2, 0xA4}, ctrl_c, "LCtrl up, LAlt up, LCtrl down, C down, C up, LCtrl up"},
      {{0xA3, 0xA5, 0xA1}, ctrl_c, "RShift up, RCtrl up, RAlt up, LCtrl down, C down, C up, LCtrl up"},
      // The logo key goes up behind a dummy key, so the Start menu stays shut.
      {{0x5B}, ctrl_c, "dummy down, dummy up, LWin up, LCtrl down, C down, C up, LCtrl up"},
      {{0x5C, 0xA2}, ctrl_c, "LCtrl up, dummy down, dummy up, RWin up, LCtrl down, C down, C up, LCtrl up"},
      {{},
       {{ModifierKey::Control, ModifierKey::Shift}, "v"},
       "LCtrl down, LShift down, V down, V up, LShift up, LCtrl up"},
      {{}, {{ModifierKey::Shift}, "Insert"}, "LShift down, Insert down, Insert up, LShift up"},
  };
  for (const ChordCase& c : cases) {
    Recorder rec;
    rec.down = c.held;
    // The factory builds a KeySystem bound to this iteration's Recorder, so each case records into
    // a fresh calls list.
    SendInputFactory factory([&rec] { return rec.system(); });
    InlineMain main;
    ASSERT_TRUE(send_key_chord(main, factory, Chord::Copy, c.chord).ok()) << c.events;
    // Exactly one send per chord: the releases and presses must not be split across calls.
    ASSERT_EQ(rec.calls.size(), 1u) << c.events;
    EXPECT_EQ(rec.calls[0], c.events);
  }
}

TEST(SendInputInjector, ALetterTheLayoutLacksGoesByItsVirtualKey) {
  Recorder rec;
  rec.no_c = true; // a Cyrillic layout: Control+C is still the key Windows calls C
  SendInputFactory factory([&rec] { return rec.system(); });
  InlineMain main;
  // No chord is given here and the expected line is Control+C. With no_c set, that C can only come
  // from its virtual key, not from the layout lookup.
  ASSERT_TRUE(send_key_chord(main, factory, Chord::Copy).ok());
  EXPECT_EQ(rec.calls, std::vector<std::string>{"LCtrl down, C down, C up, LCtrl up"});
}

TEST(SendInputInjector, AFailedKeyReleasesWhatWasPressed) {
  Recorder rec;
  SendInputFactory factory([&rec] { return rec.system(); });
  InlineMain main;
  // Recorder maps é to a key with shift state 1, which the injector refuses, so the error names
  // the failed press.
  const Status st = send_key_chord(main, factory, Chord::Paste, KeyChord{{ModifierKey::Control}, "é"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "é press");
  EXPECT_EQ(st.error().causes(), std::vector<std::string>{"no key types U+00E9 on the current keyboard layout"});
  // Control was already pressed when é failed, and it goes up again in that same single send
  // instead of staying down.
  EXPECT_EQ(rec.calls, std::vector<std::string>{"LCtrl down, LCtrl up"});
}

TEST(SendInputInjector, ASendFailureIsTheChordsError) {
  Recorder rec;
  KeySystem failing = rec.system();
  // Only send is replaced, so Recorder's key lookups stay. The factory returns a copy of this
  // failing system by value.
  failing.send = [](const std::vector<KeyEvent>&) { return Status(Error("SendInput sent 0 of 4 key events")); };
  SendInputFactory factory([&failing] { return failing; });
  InlineMain main;
  const Status st = send_key_chord(main, factory, Chord::Copy);
  ASSERT_FALSE(st.ok());
  // The failure surfaces as the modifier-release stage for copy, with the send's own message kept
  // as its only cause.
  EXPECT_EQ(st.error().message(), "mod release (copy)");
  EXPECT_EQ(st.error().causes(), std::vector<std::string>{"SendInput sent 0 of 4 key events"});
}

} // namespace
} // namespace vl::win
