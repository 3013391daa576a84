#include <gtest/gtest.h>

#include "hotkey/binding.h"

namespace vl {
namespace {

ParsedBinding B(bool control, bool alt, bool shift, bool super, std::string key) {
  return ParsedBinding{ModifierSet{.alt = alt, .control = control, .shift = shift, .super = super}, std::move(key)};
}

struct Accepted {
  const char* text;
  ParsedBinding expected;
};

class ParseAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(ParseAccepted, Parses) {
  auto r = parse_binding(GetParam().text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, GetParam().expected);
}

TEST_P(ParseAccepted, FormatsToTextThatParsesBack) {
  const std::string text = format_binding(GetParam().expected);
  auto again = parse_binding(text);
  ASSERT_TRUE(again.ok()) << text;
  EXPECT_EQ(*again, GetParam().expected);
  EXPECT_EQ(format_binding(*again), text);
}

TEST(FormatBinding, CanonicalOrderAndNames) {
  EXPECT_EQ(format_binding(B(true, true, false, false, "KeyP")), "Control+Alt+KeyP");
  EXPECT_EQ(format_binding(B(true, true, true, true, "F9")), "Control+Alt+Shift+Super+F9");
  EXPECT_EQ(format_binding(B(false, false, false, false, "Enter")), "Enter");
}

INSTANTIATE_TEST_SUITE_P(Bindings, ParseAccepted,
                         ::testing::Values(Accepted{"CommandOrControl+Alt+KeyP", B(true, true, false, false, "KeyP")},
                                           Accepted{"Ctrl+Alt+P", B(true, true, false, false, "KeyP")},
                                           Accepted{"Alt+CmdOrCtrl+P", B(true, true, false, false, "KeyP")},
                                           Accepted{"Control+Option+KeyP", B(true, true, false, false, "KeyP")},
                                           Accepted{"  Shift + Win + F9  ", B(false, false, true, true, "F9")},
                                           Accepted{"Ctrl + Alt + P", B(true, true, false, false, "KeyP")},
                                           Accepted{"Ctrl++P", B(true, false, false, false, "KeyP")},
                                           Accepted{"+Ctrl+P+", B(true, false, false, false, "KeyP")},
                                           Accepted{"Ctrl+Ctrl+Control+P", B(true, false, false, false, "KeyP")},
                                           Accepted{"Ctrl+A+B", B(true, false, false, false, "KeyB")},
                                           Accepted{"F9", B(false, false, false, false, "F9")},
                                           Accepted{"Super+Meta+Cmd+Command+Win+Z",
                                                    B(false, false, false, true, "KeyZ")},
                                           Accepted{"Shift+Digit0", B(false, false, true, false, "Digit0")},
                                           Accepted{"Shift+7", B(false, false, true, false, "Digit7")},
                                           Accepted{"Alt+KeyA", B(false, true, false, false, "KeyA")},
                                           Accepted{"F1", B(false, false, false, false, "F1")},
                                           Accepted{"F12", B(false, false, false, false, "F12")},
                                           Accepted{"Space", B(false, false, false, false, "Space")},
                                           Accepted{"Return", B(false, false, false, false, "Enter")},
                                           Accepted{"Enter", B(false, false, false, false, "Enter")},
                                           Accepted{"Tab", B(false, false, false, false, "Tab")},
                                           Accepted{"Esc", B(false, false, false, false, "Escape")},
                                           Accepted{"Escape", B(false, false, false, false, "Escape")},
                                           Accepted{"Ctrl+Backquote", B(true, false, false, false, "Backquote")},
                                           Accepted{"Ctrl+Minus", B(true, false, false, false, "Minus")},
                                           Accepted{"Ctrl+Equal", B(true, false, false, false, "Equal")},
                                           Accepted{"Ctrl+BracketLeft", B(true, false, false, false, "BracketLeft")},
                                           Accepted{"Ctrl+BracketRight", B(true, false, false, false, "BracketRight")},
                                           Accepted{"Ctrl+Backslash", B(true, false, false, false, "Backslash")},
                                           Accepted{"Ctrl+Semicolon", B(true, false, false, false, "Semicolon")},
                                           Accepted{"Ctrl+Quote", B(true, false, false, false, "Quote")},
                                           Accepted{"Ctrl+Comma", B(true, false, false, false, "Comma")},
                                           Accepted{"Ctrl+Period", B(true, false, false, false, "Period")},
                                           Accepted{"Ctrl+Slash", B(true, false, false, false, "Slash")}));

struct Refused {
  const char* text;
  const char* message;
};

class ParseRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(ParseRefused, FailsWithMessage) {
  auto r = parse_binding(GetParam().text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, ParseRefused,
    ::testing::Values(
        Refused{"Ctrl+a", "Unknown key code: a"}, Refused{"ctrl+P", "Unknown key code: ctrl"},
        Refused{"Ctrl+ArrowUp", "Unknown key code: ArrowUp"}, Refused{"Ctrl+Foo", "Unknown key code: Foo"},
        Refused{"Ctrl + Foo +", "Unknown key code: Foo"},   // reported trimmed
        Refused{"Ctrl+Alt+Foo+P", "Unknown key code: Foo"}, // first bad token ends parsing
        Refused{"F13", "Unknown key code: F13"}, Refused{"F0", "Unknown key code: F0"},
        Refused{"Numpad1", "Unknown key code: Numpad1"}, Refused{"Home", "Unknown key code: Home"},
        Refused{"Delete", "Unknown key code: Delete"}, Refused{"KeyAB", "Unknown key code: KeyAB"},
        Refused{"Digit10", "Unknown key code: Digit10"}, Refused{"Ctrl+Alt", "No key code in binding 'Ctrl+Alt'"},
        Refused{" Ctrl + ", "No key code in binding ' Ctrl + '"}, Refused{"", "No key code in binding ''"}));

} // namespace
} // namespace vl
