#include <gtest/gtest.h>

#include <string>

#include "engine/guard_settings.h"
#include "unit/engine/secret_fixtures.h"

using namespace vl;

TEST(GuardSettings, OnlyAnExplicitOffTurnsTheScanOff) {
  struct Case {
    std::string text;
    bool enabled;
  } cases[] = {
      {"", true},
      {"secret_scan = off\n", false},
      {"  secret_scan=OFF  # I know what I do\n", false},
      {"secret_scan = no", false},
      {"secret_scan = off\nsecret_scan = on\n", true},
      {"# secret_scan = off\n", true},
      {"secret_scanning = off\n", true},
      {"secret_scan = maybe\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_enabled_in(c.text), c.enabled) << c.text;
}

TEST(GuardSettings, UserRulesAddFindingsAndAllowedValuesPass) {
  test::Random r;
  const std::string internal = "ACME-" + r.hex(24);
  const std::string allowed_token = "ghp_" + r.b62(36); // a shared test fixture, checksum or not
  const auto s = parse_guard_settings("# ours\n"
                                      "rule ACME key = \\b(ACME-[0-9a-f]{24})\\b\n"
                                      "allow = " +
                                      allowed_token +
                                      "\n"
                                      "allow = /postgres://ci:[^@]+@ci-db/\n"
                                      "allow = /AKIA[A-Z2-7]{12}TEST/\n");
  EXPECT_TRUE(s.problems.empty()) << s.problems.front();
  const auto hit = find_secret("x\nuse " + internal, {}, &s.rules);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kind, "a match for your rule ACME key");
  EXPECT_EQ(hit->line, 2u);
  EXPECT_FALSE(find_secret("AKIAQWERTYUIOPZXTEST", {}, &s.rules).has_value());
  EXPECT_FALSE(find_secret("postgres://ci:Zq8-" + r.b62(8) + "@ci-db/app", {}, &s.rules).has_value());
  // Without the file's rules the built-in ones still find the same texts.
  EXPECT_TRUE(find_secret("AKIAQWERTYUIOPZXTEST").has_value());
}

TEST(GuardSettings, BadLinesAreReportedByNumberAndSkipped) {
  test::Random r;
  const std::string value = "Zq8-" + r.b62(10);
  const auto s = parse_guard_settings("rule broken = (unclosed\n"
                                      "\n"
                                      "rule = x\n"
                                      "allow = /[z-a]/\n"
                                      "nonsense " +
                                      value +
                                      "\n"
                                      "secret_scan = sometimes\n"
                                      "rule fine = fine-[0-9]{6}\n");
  ASSERT_EQ(s.problems.size(), 5u);
  EXPECT_EQ(s.problems[0], "guard.conf line 1: the pattern is not valid RE2 syntax");
  EXPECT_EQ(s.problems[1].rfind("guard.conf line 3: ", 0), 0u) << s.problems[1];
  EXPECT_EQ(s.problems[2], "guard.conf line 4: the pattern is not valid RE2 syntax");
  EXPECT_EQ(s.problems[3].rfind("guard.conf line 5: ", 0), 0u) << s.problems[3];
  EXPECT_EQ(s.problems[4], "guard.conf line 6: secret_scan is on or off");
  for (const auto& p : s.problems) EXPECT_EQ(p.find(value), std::string::npos) << p;
  EXPECT_TRUE(s.scan_enabled);
  // The good rule after the bad ones applies, and so do the built-in rules.
  EXPECT_EQ(find_secret("fine-123456", {}, &s.rules)->kind, "a match for your rule fine");
  EXPECT_EQ(find_secret("ASIAVELTRIKFAKE23456", {}, &s.rules)->kind, "an AWS access key ID");
}
