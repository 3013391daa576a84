#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "hotkey/app_chords.h"

namespace vl {
namespace {

std::string describe(const AppChords& c) {
  return (c.copy ? chord_text(*c.copy) : std::string("primary")) + " / " + chord_text(c.paste);
}

TEST(ChordTable, WithoutBuiltInRulesEveryWindowGetsControlCAndV) {
  const ChordTable table;
  EXPECT_EQ(describe(table.lookup({1, "xterm", "XTerm"})), "ctrl+c / ctrl+v");
  EXPECT_EQ(describe(table.lookup({1, "", ""})), "ctrl+c / ctrl+v");
}

TEST(ChordTable, BuiltInRulesMatchApplicationOrClassIgnoringCase) {
  const ChordTable table(test::terminal_chords());
  EXPECT_EQ(describe(table.lookup({1, "XFCE4-Terminal", ""})), "ctrl+shift+c / ctrl+shift+v");
  EXPECT_EQ(describe(table.lookup({1, "", "XTerm"})), "primary / shift+Insert");
  EXPECT_EQ(describe(table.lookup({1, "mousepad", "Mousepad"})), "ctrl+c / ctrl+v");
}

TEST(ChordsConf, UserRulesAddAndReplaceBuiltInOnes) {
  auto rules = parse_chords_conf("# my terminals\n"
                                 "\n"
                                 "  Kitty   ctrl+Insert  shift+Insert   # kitty's own pair\n"
                                 "myterm\tPRIMARY\tshift+insert\n"
                                 "emacs alt+w ctrl+y\n");
  ASSERT_TRUE(rules) << rules.error().message();
  const ChordTable table(test::terminal_chords(), std::move(*rules));
  EXPECT_EQ(describe(table.lookup({1, "kitty", "kitty"})), "ctrl+Insert / shift+Insert");
  EXPECT_EQ(describe(table.lookup({1, "x", "MyTerm"})), "primary / shift+Insert");
  EXPECT_EQ(describe(table.lookup({1, "emacs", "Emacs"})), "alt+w / ctrl+y");
  EXPECT_EQ(describe(table.lookup({1, "xfce4-terminal", "Xfce4-terminal"})), "ctrl+shift+c / ctrl+shift+v");
}

TEST(ChordsConf, MalformedLinesAreNamed) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {Case{"kitty ctrl+shift+c\n", "line 1: expected NAME COPY PASTE, found 2 words"},
                        Case{"# ok\nkitty hyper+c ctrl+v\n", "line 2: unknown modifier \"hyper\" in \"hyper+c\""},
                        Case{"kitty ctrl+c ctrl+PageUp\n", "line 1: unknown key \"PageUp\" in \"ctrl+PageUp\""},
                        Case{"kitty ctrl+c ctrl+\n", "line 1: unknown key \"\" in \"ctrl+\""},
                        Case{"kitty ctrl+c ctrl+v extra\n", "line 1: expected NAME COPY PASTE, found 4 words"}}) {
    auto rules = parse_chords_conf(c.text);
    ASSERT_FALSE(rules) << c.text;
    EXPECT_EQ(rules.error().message(), c.error);
  }
}

TEST(ChordsConf, ChordTextRoundTrips) {
  for (const char* text : {"ctrl+c", "ctrl+shift+v", "shift+Insert", "alt+super+Enter", "ctrl++", "ctrl+é"}) {
    auto chord = parse_key_chord(text);
    ASSERT_TRUE(chord) << text;
    EXPECT_EQ(chord_text(*chord), text);
  }
  // Other spellings of a key come out in the one form the key injectors know.
  for (auto [written, read] : {std::pair{"Control+Shift+C", "ctrl+shift+c"},
                               {"alt+Return", "alt+Enter"},
                               {"shift+ins", "shift+Insert"},
                               {"ctrl+space", "ctrl+Space"},
                               {"ctrl+BackSpace", "ctrl+Backspace"}})
    EXPECT_EQ(chord_text(*parse_key_chord(written)), read) << written;
}

class ChordsFile : public ::testing::Test {
protected:
  void TearDown() override { std::remove(path.c_str()); }
  void write(const std::string& text) { std::ofstream(path) << text; }
  std::string path = ::testing::TempDir() + "chords-" + std::to_string(::getpid()) + ".conf";
  std::vector<std::string> lines;
  std::function<void(std::string_view)> diag = [this](std::string_view l) { lines.emplace_back(l); };
};

TEST_F(ChordsFile, MissingFileGivesTheBuiltInTableSilently) {
  const ChordTable table = load_chord_table(path, test::terminal_chords(), diag);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(describe(table.lookup({1, "xterm", "XTerm"})), "primary / shift+Insert");
}

TEST_F(ChordsFile, MalformedFileGivesOneLineAndTheBuiltInTable) {
  write("xterm ctrl+shift+c ctrl+shift+v\nkitty ctrl+shift+c\n");
  const ChordTable table = load_chord_table(path, test::terminal_chords(), diag);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[chords] " + path + ": line 2: expected NAME COPY PASTE, found 2 words; using the built-in chords");
  EXPECT_EQ(describe(table.lookup({1, "xterm", "XTerm"})), "primary / shift+Insert");
}

TEST_F(ChordsFile, GoodFileIsUsed) {
  write("xterm ctrl+shift+c ctrl+shift+v\n");
  const ChordTable table = load_chord_table(path, test::terminal_chords(), diag);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(describe(table.lookup({1, "xterm", "XTerm"})), "ctrl+shift+c / ctrl+shift+v");
}

} // namespace
} // namespace vl
