/*
 * Exercises the Win32 shell pieces: the main thread's task queue and event loop, the one-instance
 * channel across processes, hotkey conflicts and the tray's popup menu built from the core's
 * model. Each main-thread test makes its own loop, posts work from this and other threads, and
 * checks that the work runs on the UI thread, in order, and is refused once run() has returned.
 * The instance tests start instance_tool.exe from this executable's folder and read its role from
 * the exit code. The menu test maps each item's command id back to a model id through the vector
 * that make_popup_menu fills.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/tray_menu.h"
#include "hotkey/binding.h"
#include "platform/windows/win32/win32_hotkey.h"
#include "platform/windows/win32/win32_instance.h"
#include "platform/windows/win32/win32_main_thread.h"
#include "platform/windows/win32/win32_tray.h"

namespace vl::win32 {
namespace {

namespace fs = std::filesystem;

// Creating the main thread can fail. The report is shown through a non-fatal expectation and
// nullptr comes back, so each caller must ASSERT_TRUE on the result before using it.
std::unique_ptr<Win32MainThread> make_main() {
  auto made = Win32MainThread::create();
  EXPECT_TRUE(made) << made.error().report();
  return made ? std::move(*made) : nullptr;
}

// Three threads each post 300 numbered tasks and then one last task. The loop exits with 7 only
// when the third of those last tasks runs. Each thread's last task comes after its 300, so if
// order is kept, every numbered task has run by then.
TEST(Win32MainThread, PostsFromOtherThreadsRunOnTheUiThreadInTheirOrder) {
  auto main = make_main();
  ASSERT_TRUE(main);
  Win32EventLoop loop(*main);
  constexpr int kThreads = 3, kEach = 300;
  std::vector<std::vector<int>> seen(kThreads); // touched on the UI thread only
  // These are plain ints because every task that touches them runs on the UI thread; off_ui counts
  // any task that did not.
  int off_ui = 0, finished = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(main->post([&, t, i] {
          seen[t].push_back(i);
          if (!main->is_ui_thread()) ++off_ui;
        }));
      EXPECT_TRUE(main->post([&] {
        if (++finished == kThreads) loop.request_exit(7);
      }));
    });
  // run() returns the code given to request_exit. The workers are joined only after it; by then
  // they have made all their posts, since the exit comes from their own last tasks.
  EXPECT_EQ(loop.run(), 7);
  for (auto& th : threads) th.join();
  EXPECT_EQ(off_ui, 0);
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), size_t{kEach});
    // Each thread's list must read exactly 0 to 299, so any post that is lost, doubled or
    // reordered fails here.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(s[i], i);
  }
}

// One delayed task is posted from the UI thread at 20 ms and one from another thread at 40 ms. The
// loop ends when the second of them fires, so run() returning 0 means both timers went off.
TEST(Win32MainThread, DelayedTasksFireOnTheUiThreadFromEitherThread) {
  auto main = make_main();
  ASSERT_TRUE(main);
  Win32EventLoop loop(*main);
  // The thread that called Win32MainThread::create counts as the UI thread.
  EXPECT_TRUE(main->is_ui_thread());
  int fired = 0, off_ui = 0;
  auto task = [&] {
    if (!main->is_ui_thread()) ++off_ui;
    if (++fired == 2) loop.request_exit(0);
  };
  ASSERT_TRUE(main->post_after(std::chrono::milliseconds(20), task));
  std::thread other([&] { EXPECT_TRUE(main->post_after(std::chrono::milliseconds(40), task)); });
  EXPECT_EQ(loop.run(), 0);
  other.join();
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(off_ui, 0);
}

// request_exit before run() is accepted and makes run() return 3 at once. After that, every post,
// delayed post and further exit request returns false, from this thread or another, and no task
// runs.
TEST(Win32MainThread, APostAfterTheLoopEndedIsRefused) {
  auto main = make_main();
  ASSERT_TRUE(main);
  Win32EventLoop loop(*main);
  ASSERT_TRUE(loop.request_exit(3));
  EXPECT_EQ(loop.run(), 3);
  bool ran = false;
  EXPECT_FALSE(main->post([&] { ran = true; }));
  EXPECT_FALSE(main->post_after(std::chrono::milliseconds(1), [&] { ran = true; }));
  EXPECT_FALSE(loop.request_exit(0));
  std::thread other([&] { EXPECT_FALSE(main->post_after(std::chrono::milliseconds(1), [&] { ran = true; })); });
  other.join();
  EXPECT_FALSE(ran);
}

// The folder of the running test executable, where instance_tool.exe is looked for.
fs::path here() {
  wchar_t buf[MAX_PATH];
  GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(buf).parent_path();
}

// Starts a later start of `channel` asking `action`, serving this thread's windows until it
// ends (its request is a message sent to them); its exit code.
DWORD later_start(const std::string& channel, const std::string& action) {
  // Only the tool's path is quoted, so a folder with spaces stays one argument. The channel and
  // action go unquoted and must each be one word. fs::path widens the narrow strings.
  std::wstring cmd = L"\"" + (here() / L"instance_tool.exe").wstring() + L"\" " + fs::path(channel).wstring() + L" " +
                     fs::path(action).wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // 98 stands apart from the tool's own codes 0 to 3 and 64 and means the tool could not be
  // started at all.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 98;
  // Each wait wakes when the process ends, on any input for this thread, or after a second. After
  // 30 s the loop gives up; GetExitCodeProcess then reports STILL_ACTIVE for a tool that is still
  // running.
  const DWORD until = GetTickCount() + 30000;
  while (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0 &&
         GetTickCount() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  // 99 remains only if GetExitCodeProcess fails.
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

// The process id keeps concurrent test runs from sharing a channel.
std::string channel_name() { return "app.veltrik.test.instance." + std::to_string(GetCurrentProcessId()); }

// Two later starts before serve() are both answered as forwarded (exit 0), and their requests are
// kept. serve() hands them over in arrival order before it returns. A start after serve() is
// delivered during later_start's own message pump, so got already holds it when that call returns.
TEST(Win32InstanceChannel, LaterStartsAreForwardedAndTheirRequestsReachTheFirstInOrder) {
  const std::string name = channel_name();
  Win32InstanceChannel first(name);
  ASSERT_EQ(first.claim(LaunchRequest::Start), InstanceChannel::Role::Primary);
  // Before serve(): kept.
  EXPECT_EQ(later_start(name, "enhance"), 0u);
  EXPECT_EQ(later_start(name, "quit"), 0u);
  std::vector<LaunchRequest> got;
  first.serve([&](LaunchRequest r) { got.push_back(r); });
  EXPECT_EQ(got, (std::vector{LaunchRequest::Enhance, LaunchRequest::Quit}));
  // After serve(): at once.
  EXPECT_EQ(later_start(name, "settings"), 0u);
  EXPECT_EQ(got, (std::vector{LaunchRequest::Enhance, LaunchRequest::Quit, LaunchRequest::Settings}));
}

// A different name does not meet the held channel, so that start is primary (exit 1). Once first
// leaves its scope, its claim ends and the same name is primary again.
TEST(Win32InstanceChannel, AStartUnderAnotherNameOrAfterTheFirstEndedIsPrimary) {
  const std::string name = channel_name() + ".b";
  {
    Win32InstanceChannel first(name);
    ASSERT_EQ(first.claim(LaunchRequest::Start), InstanceChannel::Role::Primary);
    EXPECT_EQ(later_start(name + ".other", "settings"), 1u);
  }
  EXPECT_EQ(later_start(name, "settings"), 1u);
}

// A failed parse is reported and yields a default binding, so the test goes on and fails at its
// own checks.
ParsedBinding binding(const char* text) {
  auto parsed = parse_binding(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : ParsedBinding{};
}

// Two services in one process still conflict. The second registration of the same chord is refused
// with a message that names the chord and contains 1409. After holder unregisters, second can take
// the chord. A second unregister by holder returns false because holder no longer has it.
TEST(Win32Hotkey, ACombinationHeldElsewhereFailsWithAReadableTextUntilItIsFreed) {
  Win32HotkeyService holder, second;
  const ParsedBinding b = binding("Control+Alt+Shift+F9");
  ASSERT_TRUE(holder.register_hotkey(b, [](HotkeyState) {}));
  const Status refused = second.register_hotkey(b, [](HotkeyState) {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("Control+Alt+Shift+F9 is already in use by another program"),
            std::string::npos)
      << refused.error().message();
  EXPECT_NE(refused.error().message().find("1409"), std::string::npos) << refused.error().message();
  ASSERT_TRUE(holder.unregister_hotkey(b));
  EXPECT_TRUE(second.register_hotkey(b, [](HotkeyState) {}));
  EXPECT_FALSE(holder.unregister_hotkey(b));
}

// Menu text as ASCII. Each character at or above 0x80 becomes '?', so "Settings…" reads
// "Settings?". The buffer keeps at most 127 characters.
std::string menu_text(HMENU menu, UINT pos) {
  wchar_t buf[128] = {};
  GetMenuStringW(menu, pos, buf, 128, MF_BYPOSITION);
  std::string out;
  for (wchar_t* p = buf; *p; ++p) out += *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

bool separator(HMENU menu, UINT pos) { return (GetMenuState(menu, pos, MF_BYPOSITION) & MF_SEPARATOR) != 0; }

// Command ids count from 1, so id n maps to ids[n-1]. A separator's 0, and the all-ones value
// GetMenuItemID returns for a submenu, both give "?".
std::string id_at(HMENU menu, UINT pos, const std::vector<std::string>& ids) {
  const UINT cmd = GetMenuItemID(menu, static_cast<int>(pos));
  return cmd >= 1 && cmd <= ids.size() ? ids[cmd - 1] : "?";
}

// The core's menu with one preset of the user's, in the model's own form.
std::vector<TrayMenuItem> core_menu() {
  using K = TrayMenuItem::Kind;
  // The submenu entry has an empty id; only the leaf items carry ids.
  TrayMenuItem preset{K::Submenu, "", "Preset", {}};
  preset.children = {{K::Item, "preset_default", "Default", {}},
                     {K::Item, "preset_concise", "Concise", {}},
                     {K::Item, "preset_verbose", "Verbose", {}},
                     {K::Item, "preset_code", "Code", {}},
                     {K::Separator, "", "", {}},
                     {K::Item, "preset_mine", "mine", {}}};
  return {
      {K::Item, "settings", "Settings\u2026", {}}, preset, {K::Separator, "", "", {}}, {K::Item, "quit", "Quit", {}}};
}

// Four top-level entries and six preset entries; each leaf's id is found through ids, and both
// separators stay at their positions.
TEST(Win32Tray, TheMenuIsTheModelWithItsIds) {
  std::vector<std::string> ids;
  HMENU menu = make_popup_menu(core_menu(), ids);
  ASSERT_EQ(GetMenuItemCount(menu), 4);
  EXPECT_EQ(menu_text(menu, 0), "Settings?");
  EXPECT_EQ(id_at(menu, 0, ids), "settings");
  EXPECT_EQ(menu_text(menu, 1), "Preset");
  HMENU presets = GetSubMenu(menu, 1);
  ASSERT_NE(presets, nullptr);
  ASSERT_EQ(GetMenuItemCount(presets), 6);
  const std::vector<std::pair<std::string, std::string>> expected = {{"Default", "preset_default"},
                                                                     {"Concise", "preset_concise"},
                                                                     {"Verbose", "preset_verbose"},
                                                                     {"Code", "preset_code"}};
  for (UINT i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(menu_text(presets, i), expected[i].first);
    EXPECT_EQ(id_at(presets, i, ids), expected[i].second);
  }
  EXPECT_TRUE(separator(presets, 4));
  EXPECT_EQ(menu_text(presets, 5), "mine");
  EXPECT_EQ(id_at(presets, 5, ids), "preset_mine");
  EXPECT_TRUE(separator(menu, 2));
  EXPECT_EQ(menu_text(menu, 3), "Quit");
  EXPECT_EQ(id_at(menu, 3, ids), "quit");
  // DestroyMenu frees the preset submenu along with the menu.
  DestroyMenu(menu);
}

} // namespace
} // namespace vl::win32
