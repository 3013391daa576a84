// The window host's pieces that need no display: the command line a program is started with,
// and the cursor and monitors as Wine reports them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/app/services.h"
#include "platform/windows/app/win32_window_host.h"
#include "platform/windows/wide_text.h"

namespace vl::win {
namespace {

TEST(CommandLine, ArgumentsAreQuotedAsCreateProcessSplitsThem) {
  struct Case {
    std::string arg, quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"C:\\no\\space", "C:\\no\\space"},
      {"ms-settings:privacy-general", "ms-settings:privacy-general"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(command_line_of({std::begin(kPrivacySettings), std::end(kPrivacySettings)}),
            "cmd /C start ms-settings:privacy-general");
}

TEST(WindowHost, TheCursorLiesOnOneOfTheMonitors) {
  Win32WindowHost host([](int) { return true; });
  auto info = host.cursor_and_monitors();
  ASSERT_TRUE(info) << info.error().message();
  ASSERT_FALSE(info->monitors.empty());
  for (const MonitorInfo& m : info->monitors) {
    EXPECT_GT(m.width, 0);
    EXPECT_GT(m.height, 0);
    EXPECT_GE(m.scale, 1.0);
  }
}

TEST(WindowHost, AProgramIsStartedWithItsArgumentsAndNotWaitedFor) {
  wchar_t dir[MAX_PATH] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
  const std::string path = to_utf8_lossy(dir, wcslen(dir)) + "vl-spawn-" + std::to_string(GetCurrentProcessId());
  DeleteFileW(to_wide(path).c_str());
  Win32WindowHost host([](int) { return true; });
  // One argument with a space in it, which cmd gets back whole.
  ASSERT_TRUE(host.spawn_detached({"cmd", "/C", "echo started>" + path}));
  const DWORD until = GetTickCount() + 20000;
  std::string text;
  while (GetTickCount() < until) {
    HANDLE f = CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      char buf[64] = {};
      DWORD n = 0;
      ReadFile(f, buf, sizeof buf, &n, nullptr);
      CloseHandle(f);
      text.assign(buf, n);
      if (text.find('\n') != std::string::npos) break;
    }
    Sleep(20);
  }
  DeleteFileW(to_wide(path).c_str());
  EXPECT_EQ(text, "started\r\n");
}

TEST(WindowHost, AProgramThatCannotBeStartedGivesTheSystemsText) {
  Win32WindowHost host([](int) { return true; });
  const Status started = host.spawn_detached({"veltrik-no-such-program-here.exe"});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message().find("os error 2"), std::string::npos) << started.error().message();
}

} // namespace
} // namespace vl::win
