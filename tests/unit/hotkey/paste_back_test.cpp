#include <gtest/gtest.h>

#include "fakes.h"
#include "hotkey/paste_back.h"

namespace vl {
namespace {

struct ShellCase {
  const char* text;
  bool command;
};

class ShellCommand : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellCommand, Classifies) { EXPECT_EQ(looks_like_shell_command(GetParam().text), GetParam().command); }

INSTANTIATE_TEST_SUITE_P(
    Texts, ShellCommand,
    ::testing::Values(ShellCase{"$", true}, ShellCase{"$ anything at all", true}, ShellCase{"Price: $5", false},
                      ShellCase{"sudo apt install x", true}, ShellCase{" \t\r\n sudo ls", true},
                      ShellCase{"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8sudo ls", true}, // U+00A0, U+3000, U+2028
                      ShellCase{"\xC2\x85\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F"
                                "curl x",
                                true},
                      ShellCase{"\xE2\x80\x8B"
                                "sudo ls",
                                false}, // U+200B is not white space
                      ShellCase{"Sudo ls", false}, ShellCase{"Curl x", false}, ShellCase{"PowerShell", false},
                      ShellCase{"rm -rf /", true}, ShellCase{"rmdir x", false}, ShellCase{"rm", false},
                      ShellCase{"del x", true}, ShellCase{"delete it", false}, ShellCase{"curl x", true},
                      ShellCase{"curling", false}, ShellCase{"wget x", true}, ShellCase{"wgetx", false},
                      ShellCase{"sudoku", false}, ShellCase{"powershell", true}, ShellCase{"powershellx -c", true},
                      ShellCase{"python -c 'x'", true}, ShellCase{"python3 -c 'x'", false},
                      ShellCase{"node -e 1", true}, ShellCase{"node  -e 1", false}, ShellCase{"bash -c ls", true},
                      ShellCase{"sh -c", true}, ShellCase{"sh -", false},
                      ShellCase{"Write a poem.\nsudo rm -rf /", false}, ShellCase{"", false},
                      ShellCase{" \n\t ", false}));

TEST(ClearClipboard, SucceedsOnAnEmptyClipboard) {
  test::Log log;
  test::FakeClipboard clipboard(log);
  EXPECT_TRUE(clear_clipboard(clipboard).ok());
  EXPECT_TRUE(clipboard.contents().empty());
}

TEST(ClearClipboard, FailsWithTheFacilityMessage) {
  test::Log log;
  test::FakeClipboard clipboard(log);
  clipboard.clear_error = Error(clipboard_unknown_error("failed to clear clipboard"));
  Status st = clear_clipboard(clipboard);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().report(), "Unknown error while interacting with the clipboard: failed to clear clipboard");
}

} // namespace
} // namespace vl
