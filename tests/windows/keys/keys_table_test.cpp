/*
 * Tests the Windows tables and checks behind hotkeys and chord sending: which copy and paste
 * chords a focused window gets from its executable and class, the virtual key and scan code of
 * each key name, when integrity levels block input, and which Control+Alt bindings type a
 * character under AltGr. Most tests loop over a table of inputs and expected results and stream
 * the input on failure. The own-integrity and US-layout tests query the running system instead.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hotkey/app_chords.h"
#include "hotkey/keys.h"
#include "platform/windows/win32/altgr.h"
#include "platform/windows/win32/input_reach.h"
#include "platform/windows/win32/virtual_keys.h"
#include "platform/windows/win32/windows_chords.h"

namespace vl::win {
namespace {

std::string describe(const AppChords& c) {
  // A missing copy chord prints as primary, so each result reads as copy / paste, e.g.
  // ctrl+shift+c / ctrl+shift+v.
  return (c.copy ? chord_text(*c.copy) : std::string("primary")) + " / " + chord_text(c.paste);
}

TEST(WindowsChords, TerminalsByExecutableOrWindowClass) {
  const ChordTable table(windows_chord_rules());
  const struct {
    const char* image;
    const char* klass;
    const char* chords;
  } cases[] = {
      {R"(C:\Program Files\WindowsApps\Microsoft.WindowsTerminal_1.21\WindowsTerminal.exe)",
       "CASCADIA_HOSTING_WINDOW_CLASS", "ctrl+shift+c / ctrl+shift+v"},
      {R"(C:\Tools\windowsterminal.exe)", "SomeOtherClass", "ctrl+shift+c / ctrl+shift+v"},
      {"", "CASCADIA_HOSTING_WINDOW_CLASS", "ctrl+shift+c / ctrl+shift+v"},
      // The console host's window reports the shell it hosts as its process.
      {R"(C:\Windows\System32\cmd.exe)", "ConsoleWindowClass", "ctrl+shift+c / ctrl+shift+v"},
      {R"(C:\msys64\usr\bin\mintty.exe)", "mintty", "ctrl+Insert / shift+Insert"},
      {R"(C:\Windows\system32\notepad.exe)", "Notepad", "ctrl+c / ctrl+v"},
      {"", "", "ctrl+c / ctrl+v"},
  };
  // The executable name alone or the window class alone is enough for a terminal match, and the
  // lowercase windowsterminal.exe row shows names match without case. With neither known, the
  // table falls back to ctrl+c / ctrl+v.
  for (const auto& c : cases)
    EXPECT_EQ(describe(table.lookup(focused_window_of(1, c.image, c.klass))), c.chords) << c.image << " " << c.klass;
}

TEST(WindowsChords, ChordsConfNamesMatchTheExecutableName) {
  // Each conf line is an executable name followed by the copy chord and the paste chord.
  auto rules = parse_chords_conf("Code.exe ctrl+Insert shift+Insert\nmintty.exe ctrl+shift+c ctrl+shift+v\n");
  ASSERT_TRUE(rules) << rules.error().message();
  // The conf rules come after the built-in ones. mintty's result here differs from its built-in
  // ctrl+Insert entry, so the conf rule wins, and Code.exe matching code.exe shows the comparison
  // ignores case.
  const ChordTable table(windows_chord_rules(), std::move(*rules));
  EXPECT_EQ(describe(table.lookup(focused_window_of(1, R"(C:\VS Code\code.exe)", "Chrome_WidgetWin_1"))),
            "ctrl+Insert / shift+Insert");
  EXPECT_EQ(describe(table.lookup(focused_window_of(1, R"(C:\msys64\usr\bin\mintty.exe)", "mintty"))),
            "ctrl+shift+c / ctrl+shift+v");
}

TEST(WindowsChords, FocusedWindowKeepsTheImagesFileNameOnly) {
  // Only the file name after the last separator is kept, for backslash and slash paths alike; a
  // bare name stays as it is.
  const FocusedWindow w = focused_window_of(42, R"(C:\a\b\WindowsTerminal.exe)", "CASCADIA_HOSTING_WINDOW_CLASS");
  EXPECT_EQ(w.id, 42u);
  EXPECT_EQ(w.app, "WindowsTerminal.exe");
  EXPECT_EQ(w.window_class, "CASCADIA_HOSTING_WINDOW_CLASS");
  EXPECT_EQ(focused_window_of(1, "/x/mintty.exe", "").app, "mintty.exe");
  EXPECT_EQ(focused_window_of(1, "plain.exe", "").app, "plain.exe");
}

TEST(VirtualKeys, EveryKeyOfTheProgramHasItsOwnKeyAndPosition) {
  std::set<uint16_t> vks, scans;
  // Every key the program names must map, and no two may share a virtual key or a scan code.
  for (const KeyName& k : key_names()) {
    const auto vk = virtual_key_of(k.code);
    ASSERT_TRUE(vk) << k.code;
    EXPECT_TRUE(vks.insert(vk->vk).second) << k.code;
    EXPECT_TRUE(scans.insert(vk->scan).second) << k.code;
  }
  const struct {
    const char* code;
    VirtualKey key;
  } cases[] = {{"KeyP", {'P', 0x19}},          {"KeyA", {'A', 0x1E}},   {"KeyM", {'M', 0x32}},
               {"Digit0", {'0', 0x0B}},        {"Digit1", {'1', 0x02}}, {"F1", {0x70, 0x3B}},
               {"F10", {0x79, 0x44}},          {"F11", {0x7A, 0x57}},   {"F12", {0x7B, 0x58}},
               {"Slash", {0xBF, 0x35}},        {"Quote", {0xDE, 0x28}}, {"Backquote", {0xC0, 0x29}},
               {"Insert", {0x2D, 0x52, true}}, {"Enter", {0x0D, 0x1C}}, {"Backspace", {0x08, 0x0E}}};
  // Each row gives the virtual key and the scan code; only Insert sets the third field. ArrowUp
  // has no mapping at all.
  for (const auto& c : cases) EXPECT_EQ(virtual_key_of(c.code), c.key) << c.code;
  EXPECT_EQ(virtual_key_of("ArrowUp"), std::nullopt);
}

TEST(InputReach, OnlyAHigherTargetLevelBlocksOurKeys) {
  using I = Integrity;
  const struct {
    I ours;
    std::optional<I> target;
    bool blocked;
  } cases[] = {{I::Medium, I::Medium, false}, {I::Medium, I::High, true},       {I::Medium, I::System, true},
               {I::Medium, I::Low, false},    {I::Medium, I::MediumPlus, true}, {I::High, I::High, false},
               {I::High, I::Medium, false},   {I::Low, I::Medium, true},        {I::Medium, std::nullopt, false},
               {I::Untrusted, I::Low, true}};
  // By these rows, input is blocked only when the target's level is above ours, with MediumPlus
  // above Medium. An unknown target level does not block.
  for (const auto& c : cases)
    EXPECT_EQ(input_blocked(c.ours, c.target), c.blocked)
        << static_cast<unsigned>(c.ours) << " → " << (c.target ? static_cast<unsigned>(*c.target) : 0xFFFFu);
}

TEST(InputReach, OwnLevelIsReadFromTheToken) {
  const auto ours = own_integrity();
  ASSERT_TRUE(ours);
  // Reads the running process's own token, so only a lower bound is checked.
  EXPECT_GE(static_cast<unsigned>(*ours), static_cast<unsigned>(Integrity::Low));
}

// Part of a German layout: AltGr+Q "@", AltGr+E "€", AltGr+7 "{", AltGr+Minus "\".
const AltGrLayout kGerman{{0x10, false, U'@'}, {0x12, false, U'€'}, {0x08, false, U'{'}, {0x0C, false, U'\\'}};

TEST(AltGr, ControlAltOnAKeyThatTypesACharacter) {
  const struct {
    const char* binding;
    std::optional<char32_t> ch;
  } cases[] = {{"Control+Alt+KeyQ", U'@'},
               {"Control+Alt+KeyE", U'€'},
               {"Control+Alt+Digit7", U'{'},
               {"Control+Alt+Minus", U'\\'},
               {"Control+Alt+KeyP", std::nullopt},
               {"Control+KeyQ", std::nullopt},
               {"Alt+KeyQ", std::nullopt},
               {"Control+Alt+Shift+KeyQ", std::nullopt},
               {"Control+Alt+Super+KeyQ", std::nullopt},
               {"Control+Alt+F1", std::nullopt}};
  // A character comes only from exactly Control and Alt on a key the layout lists. Adding Shift or
  // Super, dropping either modifier, or using a key not in the layout gives none.
  for (const auto& c : cases) EXPECT_EQ(altgr_character(kGerman, *parse_binding(c.binding)), c.ch) << c.binding;
  const AltGrLayout shifted{{0x10, true, U'Ω'}};
  // An entry with its shift field true matches only a binding that also holds Shift, and an empty
  // layout matches nothing.
  EXPECT_EQ(altgr_character(shifted, *parse_binding("Ctrl+Alt+Shift+Q")), U'Ω');
  EXPECT_EQ(altgr_character(shifted, *parse_binding("Ctrl+Alt+Q")), std::nullopt);
  EXPECT_EQ(altgr_character({}, *parse_binding("Ctrl+Alt+Q")), std::nullopt);
}

TEST(AltGr, TheWarningNamesTheBindingAndTheCharacter) {
  const std::string text = altgr_warning("Ctrl+Alt+Q", U'€');
  // Only the start of the text is fixed, so more may follow it.
  EXPECT_TRUE(text.starts_with("Ctrl+Alt+Q types \"€\" on the current keyboard layout")) << text;
}

// Wine's layout here is US, where Control+Alt types nothing: the default binding is free.
TEST(AltGr, TheDefaultBindingIsFreeOnTheUsLayout) {
  // Reads the layout the prefix is running with, so the result depends on that keyboard setting.
  const AltGrLayout layout = current_altgr_layout();
  EXPECT_EQ(altgr_character(layout, *parse_binding(kDefaultBinding)), std::nullopt);
}

} // namespace
} // namespace vl::win
