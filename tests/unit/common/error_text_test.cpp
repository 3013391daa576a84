#include <gtest/gtest.h>

#include "common/error.h"
#include "common/text.h"

using namespace vl;

TEST(ErrorReport, Layouts) {
  EXPECT_EQ(Error("alone").report(), "alone");
  Error one = Error("inner").wrap("outer");
  EXPECT_EQ(one.message(), "outer");
  EXPECT_EQ(one.report(), "outer\n\nCaused by:\n    inner");
  Error two = Error("root").wrap("middle").wrap("top");
  EXPECT_EQ(two.report(), "top\n\nCaused by:\n    0: middle\n    1: root");
}

TEST(Text, UnicodeTrimAndLength) {
  EXPECT_EQ(trim_unicode("\u3000\t key \r\n\u00a0"), "key");
  EXPECT_EQ(trim_unicode(" \u2028 "), "");
  EXPECT_EQ(utf8_length("жж a"), 4u);
  EXPECT_EQ(utf8_tail("sk-ant-абвгд", 4), "бвгд");
  EXPECT_EQ(utf8_tail("ab", 4), "ab");
  EXPECT_TRUE(utf8_valid("ok ж"));
  EXPECT_FALSE(utf8_valid("\xc3"));
}

TEST(Text, DebugPathNotation) {
  std::string p = "/home/u/.config/app/anthropic.key";
  EXPECT_EQ(debug_path(&p), "Some(\"/home/u/.config/app/anthropic.key\")");
  std::string w = "C:\\a \"b\"";
  EXPECT_EQ(debug_path(&w), "Some(\"C:\\\\a \\\"b\\\"\")");
  EXPECT_EQ(debug_path(nullptr), "None");
}

TEST(Text, ReasonPhrases) {
  EXPECT_EQ(http_reason(401), "Unauthorized");
  EXPECT_EQ(http_reason(500), "Internal Server Error");
  EXPECT_EQ(http_reason(299), "<unknown status code>");
}

TEST(Text, DisplayTextIsBoundedValidUtf8) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"short", 300, "short"},
      {std::string(300, 'a'), 300, std::string(300, 'a')},
      {std::string(301, 'a'), 300, std::string(300, 'a') + "…"},
      {"жжжж", 3, "жжж…"},
      {"a\xff\xfe b \xc3\x28", 300, "a\uFFFD\uFFFD b \uFFFD("},
      {"ok \uFFFD kept", 300, "ok \uFFFD kept"},
      {"", 300, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.in, c.max), c.out) << c.in;
}
