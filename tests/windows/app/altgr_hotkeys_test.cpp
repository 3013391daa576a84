// The start-up line of a hotkey that takes a character typed with AltGr, with a layout table
// in place of the system's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hotkey/binding.h"
#include "platform/windows/app/altgr_hotkeys.h"

namespace vl::win {
namespace {

class FakeHotkeys final : public HotkeyService {
public:
  bool refuse = false;
  Status register_hotkey(const ParsedBinding&, HotkeyHandler) override {
    return refuse ? Status(Error("in use")) : Status();
  }
  Status unregister_hotkey(const ParsedBinding&) override { return {}; }
};

// A German layout's AltGr keys, by scan code: Q types "@", E "€", 7 "{", and + (0x1B) "~".
const AltGrLayout kGerman = {{0x10, false, U'@'}, {0x12, false, U'\u20ac'}, {0x08, false, U'{'}, {0x1B, false, U'~'}};

TEST(AltGrCheckedHotkeys, ALiveBindingThatTakesAnAltGrCharacterIsNamedOnce) {
  struct Case {
    const char* binding;
    bool refused;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"Control+Alt+KeyQ",
       false,
       {"Control+Alt+KeyQ types \"@\" on the current keyboard layout (Ctrl+Alt is AltGr there), so this hotkey would "
        "take that character away. Choose another key, or add Shift or use a function key."}},
      {"Control+Alt+KeyE",
       false,
       {"Control+Alt+KeyE types \"\u20ac\" on the current keyboard layout (Ctrl+Alt is AltGr there), so this hotkey "
        "would take that character away. Choose another key, or add Shift or use a function key."}},
      {"Control+Alt+KeyP", false, {}},       // no AltGr character on P
      {"Control+Alt+Shift+KeyQ", false, {}}, // Shift+AltGr+Q types nothing here
      {"Control+Shift+KeyQ", false, {}},     // not Control+Alt
      {"Control+Alt+KeyQ", true, {}},        // not registered: nothing is taken
  };
  for (const Case& c : cases) {
    auto fake = std::make_unique<FakeHotkeys>();
    fake->refuse = c.refused;
    std::vector<std::string> lines;
    AltGrCheckedHotkeys hotkeys(
        std::move(fake), [] { return kGerman; }, [&](std::string_view l) { lines.emplace_back(l); });
    auto binding = parse_binding(c.binding);
    ASSERT_TRUE(binding) << c.binding;
    EXPECT_EQ(hotkeys.register_hotkey(*binding, [](HotkeyState) {}).ok(), !c.refused) << c.binding;
    EXPECT_EQ(lines, c.lines) << c.binding;
  }
}

} // namespace
} // namespace vl::win
