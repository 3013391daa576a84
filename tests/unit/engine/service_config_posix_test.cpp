#include <gtest/gtest.h>

#include <filesystem>

#include "unit/engine/service_config_fixture.h"

using namespace vl;

// The reason is the system's own text.
TEST(ServiceConfig, AFolderWhereTheFileShouldBeIsReportedWithTheSystemsReason) {
  test::ServiceConfigDirs d;
  d.write("system", "url = https://corp.example/v1/enhance\n");
  std::filesystem::create_directory(d.root / "user/service.conf");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(d.load().has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[service] cannot read " + (d.root / "user/service.conf").string() +
                                                        ": Is a directory; using the built-in service URL\n");
}
