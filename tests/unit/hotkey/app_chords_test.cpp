#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "hotkey/app_chords.h"

namespace vl {
namespace {

std::string describe(const AppChords& c) {
  return (c.copy ? chord_text(*c.copy) : std::string("primary")) + " / " + chord_text(c.paste);
}

struct LookupCase {
  const char* app;
  const char* window_class;
  const char* chords;
};

class BuiltInChords : public ::testing::TestWithParam<LookupCase> {};

// The class names the terminals really report (xprop WM_CLASS).
TEST_P(BuiltInChords, MatchInstanceOrClassIgnoringCase) {
  const ChordTable table;
  const auto& p = GetParam();
  EXPECT_EQ(describe(table.lookup({7, p.app, p.window_class})), p.chords) << p.app;
}

INSTANTIATE_TEST_SUITE_P(
    Apps, BuiltInChords,
    ::testing::Values(LookupCase{"gnome-terminal-server", "Gnome-terminal", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"xfce4-terminal", "Xfce4-terminal", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"tilix", "Tilix", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"terminator", "Terminator", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"konsole", "konsole", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"Alacritty", "Alacritty", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"kitty", "kitty", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"xterm", "XTerm", "primary / shift+Insert"},
                      LookupCase{"urxvt", "URxvt", "primary / shift+Insert"},
                      LookupCase{"mousepad", "Mousepad", "ctrl+c / ctrl+v"},
                      LookupCase{"Navigator", "firefox", "ctrl+c / ctrl+v"}, LookupCase{"", "", "ctrl+c / ctrl+v"},
                      // Under Wayland a window is named by its app_id alone, in both places.
                      LookupCase{"foot", "foot", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"footclient", "footclient", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"org.gnome.Console", "org.gnome.Console", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"org.gnome.Terminal", "org.gnome.Terminal", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"org.kde.konsole", "org.kde.konsole", "ctrl+shift+c / ctrl+shift+v"},
                      LookupCase{"org.xfce.mousepad", "org.xfce.mousepad", "ctrl+c / ctrl+v"}));

TEST(ChordsConf, UserRulesAddAndReplaceBuiltInOnes) {
  auto rules = parse_chords_conf("# my terminals\n"
                                 "\n"
                                 "  Kitty   ctrl+Insert  shift+Insert   # kitty's own pair\n"
                                 "myterm\tPRIMARY\tshift+insert\n"
                                 "emacs alt+w ctrl+y\n");
  ASSERT_TRUE(rules) << rules.error().message();
  const ChordTable table(std::move(*rules));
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
  const ChordTable table = load_chord_table(path, diag);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(describe(table.lookup({1, "xterm", "XTerm"})), "primary / shift+Insert");
}

TEST_F(ChordsFile, MalformedFileGivesOneLineAndTheBuiltInTable) {
  write("xterm ctrl+shift+c ctrl+shift+v\nkitty ctrl+shift+c\n");
  const ChordTable table = load_chord_table(path, diag);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[chords] " + path + ": line 2: expected NAME COPY PASTE, found 2 words; using the built-in chords");
  EXPECT_EQ(describe(table.lookup({1, "xterm", "XTerm"})), "primary / shift+Insert");
}

TEST_F(ChordsFile, GoodFileIsUsed) {
  write("xterm ctrl+shift+c ctrl+shift+v\n");
  const ChordTable table = load_chord_table(path, diag);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(describe(table.lookup({1, "xterm", "XTerm"})), "ctrl+shift+c / ctrl+shift+v");
}

} // namespace
} // namespace vl
