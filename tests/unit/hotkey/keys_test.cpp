#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hotkey/keys.h"

namespace vl {
namespace {

TEST(KeyNames, EachCodeOnceAndEveryKeyHasAUse) {
  std::set<std::string> seen;
  for (const KeyName& k : key_names()) {
    EXPECT_TRUE(seen.insert(k.code).second) << k.code;
    EXPECT_TRUE(k.bindable || k.chord_key) << k.code;
  }
  EXPECT_EQ(seen.size(), 26u + 10u + 12u + 15u + 3u);
}

TEST(KeyNames, BindingTokensAndTheirCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"KeyP", "KeyP"},    {"P", "KeyP"},          {"Digit0", "Digit0"}, {"7", "Digit7"},     {"F12", "F12"},
      {"Return", "Enter"}, {"Esc", "Escape"},      {"Quote", "Quote"},   {"Space", "Space"},  {"Tab", "Tab"},
      {"p", nullptr},      {"Keyp", nullptr},      {"F13", nullptr},     {"Insert", nullptr}, {"ArrowUp", nullptr},
      {"enter", nullptr},  {"Backspace", nullptr}, {"", nullptr}};
  for (const auto& [token, code] : cases) {
    const auto got = binding_key_of(token);
    if (code)
      EXPECT_EQ(got, std::optional<std::string>(code)) << token;
    else
      EXPECT_EQ(got, std::nullopt) << token;
  }
}

TEST(KeyNames, ChordKeysIgnoreCaseAndTakeTheirShortNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Insert", "Insert"}, {"ins", "Insert"},  {"DEL", "Delete"},   {"return", "Enter"},
      {"enter", "Enter"},   {"space", "Space"}, {"Tab", "Tab"},      {"backspace", "Backspace"},
      {"KeyC", nullptr},    {"F5", nullptr},    {"Escape", nullptr}, {"Home", nullptr}};
  for (const auto& [word, code] : cases) {
    const auto got = chord_key_of(word);
    if (code)
      EXPECT_EQ(got, std::optional<std::string>(code)) << word;
    else
      EXPECT_EQ(got, std::nullopt) << word;
  }
}

} // namespace
} // namespace vl
