// The hotkey pressed and released on a display, while a window of ours has the focus (under
// Wine a hotkey reaches only the focused Wine program): one press, then one release.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "platform/windows/win32/win32_hotkey.h"
#include "tests/windows/shell/desktop_helpers.h"

namespace vl::win32 {
namespace {

void keys(const std::vector<WORD>& vks, bool down) {
  std::vector<INPUT> in(vks.size());
  for (size_t i = 0; i < vks.size(); ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = vks[i];
    in[i].ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  }
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

bool all_up(const std::vector<WORD>& vks) {
  for (WORD vk : vks)
    if (GetAsyncKeyState(vk) & 0x8000) return false;
  return true;
}

TEST(Win32HotkeyDesktop, APressComesAtTheChordAndTheReleaseWhenItsKeysAreUp) {
  HWND window = CreateWindowExW(0, L"STATIC", L"hotkey target", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == window; }));

  Win32HotkeyService service;
  std::vector<HotkeyState> seen;
  ParsedBinding b{{.alt = true, .control = true}, "F9"};
  ASSERT_TRUE(service.register_hotkey(b, [&](HotkeyState s) { seen.push_back(s); }));
  const std::vector<WORD> chord = {VK_CONTROL, VK_MENU, VK_F9};
  keys(chord, true);
  ASSERT_TRUE(pump_until([&] { return !seen.empty(); }));
  EXPECT_EQ(seen.front(), HotkeyState::Pressed);
  // Whether the keys still count as held here is Wine's to say: its key state is taken again
  // from the X server, which never saw these keys, when the window takes the X focus.
  keys({VK_F9, VK_MENU, VK_CONTROL}, false);
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector{HotkeyState::Pressed, HotkeyState::Released}));
  EXPECT_TRUE(all_up(chord));
  DestroyWindow(window);
}

} // namespace
} // namespace vl::win32
