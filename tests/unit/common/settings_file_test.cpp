#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/settings_file.h"

namespace vl {
namespace {

struct Seen {
  size_t number;
  bool has_equals;
  std::string name, value;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(std::string_view text) {
  std::vector<Seen> out;
  for (const SettingLine& l : setting_lines(text))
    out.push_back({l.number, l.has_equals, std::string(l.name), std::string(l.value)});
  return out;
}

TEST(SettingLines, NamesValuesAndLineNumbers) {
  const std::string text = "\n# a comment\n  url = https://x.example/v1 # note\r\n\ttoken=abc=def\n"
                           "not a setting\nempty =\n   # indented comment\n\u00a0secret_scan = off\u00a0";
  EXPECT_EQ(seen(text), (std::vector<Seen>{{3, true, "url", "https://x.example/v1 # note"},
                                           {4, true, "token", "abc=def"},
                                           {5, false, "not a setting", ""},
                                           {6, true, "empty", ""},
                                           {8, true, "secret_scan", "off"}}));
}

TEST(SettingLines, NothingInBlankText) {
  for (const char* text : {"", "\n\n", "# only a comment", "  \t \r\n"}) EXPECT_TRUE(seen(text).empty()) << text;
}

} // namespace
} // namespace vl
