#include <gtest/gtest.h>

#include "core/command_line.h"

using namespace vl;

TEST(CommandLine, EachOptionAlone) {
  const std::pair<std::vector<std::string>, LaunchRequest> cases[] = {
      {{}, LaunchRequest::Start},
      {{"--settings"}, LaunchRequest::Settings},
      {{"--enhance"}, LaunchRequest::Enhance},
      {{"--quit"}, LaunchRequest::Quit},
      {{"--help"}, LaunchRequest::Help},
      {{"--version"}, LaunchRequest::Version},
  };
  for (const auto& [args, expected] : cases) {
    auto r = parse_command_line(args);
    ASSERT_TRUE(r.ok()) << ::testing::PrintToString(args);
    EXPECT_EQ(*r, expected) << ::testing::PrintToString(args);
  }
}

TEST(CommandLine, AnythingElseIsOneLineNamingIt) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "veltrik: unknown option '--bogus' (see veltrik --help)"},
      {{"-s"}, "veltrik: unknown option '-s' (see veltrik --help)"},
      {{"settings"}, "veltrik: unknown option 'settings' (see veltrik --help)"},
      {{"--settings=1"}, "veltrik: unknown option '--settings=1' (see veltrik --help)"},
      {{"--quit", "--enhance"}, "veltrik: --quit takes no argument and no other option (got '--enhance')"},
  };
  for (const auto& [args, message] : cases) {
    auto r = parse_command_line(args);
    ASSERT_FALSE(r.ok()) << ::testing::PrintToString(args);
    EXPECT_EQ(r.error().message(), message);
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
}
