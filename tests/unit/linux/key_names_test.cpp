#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hotkey/keys.h"
#include "platform/linux/logic/key_names.h"

namespace vl {
namespace {

// A key the program knows but X cannot name would fail only on a user's desktop.
TEST(XKeyNames, EveryBindableKeyHasItsOwnPositionAndAKeysym) {
  std::set<std::string> positions;
  std::set<unsigned> evdev;
  for (const KeyName& k : key_names()) {
    if (!k.bindable) continue;
    const auto at = x_key_position(k.code);
    ASSERT_TRUE(at) << k.code;
    EXPECT_TRUE(positions.insert(at->xkb_name).second) << k.code;
    EXPECT_TRUE(evdev.insert(at->evdev).second) << k.code;
    EXPECT_FALSE(keysym_name_of(k.code).empty()) << k.code;
  }
}

TEST(XKeyNames, KeysymsAndPositionsOfSomeKeys) {
  const struct {
    const char* code;
    const char* keysym;
    const char* xkb_name;
    unsigned evdev;
  } cases[] = {
      {"KeyP", "p", "AD10", 33},           {"KeyA", "a", "AC01", 38},          {"Digit0", "0", "AE10", 19},
      {"Digit1", "1", "AE01", 10},         {"F1", "F1", "FK01", 67},           {"F12", "F12", "FK12", 96},
      {"Quote", "apostrophe", "AC11", 48}, {"Backquote", "grave", "TLDE", 49}, {"Enter", "Return", "RTRN", 36}};
  for (const auto& c : cases) {
    EXPECT_EQ(keysym_name_of(c.code), c.keysym) << c.code;
    EXPECT_EQ(x_key_position(c.code), (XKeyPosition{c.xkb_name, c.evdev})) << c.code;
  }
  EXPECT_EQ(x_key_position("Insert"), std::nullopt);
}

} // namespace
} // namespace vl
