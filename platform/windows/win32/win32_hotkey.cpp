/*
 * Registers global hotkeys on a message-only window and tells each binding's handler of its press
 * and release. RegisterHotKey makes Windows send WM_HOTKEY for the press. on_hotkey marks the
 * entry down and starts one shared 15 ms timer. poll_release then reads the keys through
 * GetAsyncKeyState until none of the binding's keys is held, fires Released, and stops the timer
 * once no entry is still waiting. The static proc finds the service through the window's user
 * data, which the constructor sets.
 */
#include "platform/windows/win32/win32_hotkey.h"

#include <string>
#include <utility>

#include "platform/windows/wide_text.h"
#include "platform/windows/win32/clipboard_formats.h"
#include "platform/windows/win32/virtual_keys.h"

namespace vl::win32 {

namespace {

constexpr wchar_t kClass[] = L"VeltrikHotkeys";
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 15;

UINT modifiers_of(const ModifierSet& m) {
  // MOD_NOREPEAT stops auto-repeat from sending more WM_HOTKEY messages while the combination is
  // held, so Pressed comes once per press.
  return (m.alt ? MOD_ALT : 0) | (m.control ? MOD_CONTROL : 0) | (m.shift ? MOD_SHIFT : 0) | (m.super ? MOD_WIN : 0) |
         MOD_NOREPEAT;
}

// The high bit of the result is set while the key is down right now.
bool down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

// Whether any key of the combination is still held (either side of each modifier).
bool held(const ModifierSet& m, unsigned vk) {
  // VK_MENU, VK_CONTROL and VK_SHIFT cover both sides of their key. The Windows key has no such
  // side-less code, so both sides are checked.
  return down(static_cast<int>(vk)) || (m.alt && down(VK_MENU)) || (m.control && down(VK_CONTROL)) ||
         (m.shift && down(VK_SHIFT)) || (m.super && (down(VK_LWIN) || down(VK_RWIN)));
}

std::string system_text(DWORD code) {
  const std::string text = win::system_message(code);
  // An empty system message gives just "error 5"; otherwise the code is added after the text.
  return text.empty() ? "error " + std::to_string(code) : text + ", error " + std::to_string(code);
}

} // namespace

Win32HotkeyService::Win32HotkeyService() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32HotkeyService::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc); // fails harmlessly when already registered
  hwnd_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  // Until the user data is set, proc sees no self and passes messages to DefWindowProcW.
  if (hwnd_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32HotkeyService::~Win32HotkeyService() {
  if (!hwnd_) return;
  for (const Hotkey& h : hotkeys_) UnregisterHotKey(hwnd_, h.id);
  DestroyWindow(hwnd_);
}

Status Win32HotkeyService::register_hotkey(const ParsedBinding& binding, HotkeyHandler handler) {
  if (!hwnd_) return Error("no window to receive the hotkey");
  const auto key = win::virtual_key_of(binding.key);
  if (!key) return Error("no Windows key for " + binding.key);
  const unsigned vk = key->vk;
  // The id is used up even when registration fails, so ids are never reused.
  const int id = next_id_++;
  if (!RegisterHotKey(hwnd_, id, modifiers_of(binding.modifiers), vk)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HOTKEY_ALREADY_REGISTERED)
      return Error(format_binding(binding) + " is already in use by another program (" + system_text(code) + ")");
    return Error("Windows refused " + format_binding(binding) + " (" + system_text(code) + ")");
  }
  hotkeys_.push_back({id, binding, vk, std::move(handler), false});
  return {};
}

Status Win32HotkeyService::unregister_hotkey(const ParsedBinding& binding) {
  for (auto it = hotkeys_.begin(); it != hotkeys_.end(); ++it) {
    if (it->binding != binding) continue;
    // Only the first matching entry goes. Returning right after the erase keeps the invalidated
    // iterator from being used.
    UnregisterHotKey(hwnd_, it->id);
    hotkeys_.erase(it);
    return {};
  }
  return Error(format_binding(binding) + " is not registered");
}

void Win32HotkeyService::on_hotkey(int id) {
  for (Hotkey& h : hotkeys_) {
    if (h.id != id) continue;
    h.down = true;
    // A failed SetTimer leaves polling_ false, so the next press tries again.
    if (!polling_) polling_ = SetTimer(hwnd_, kPollTimer, kPollMs, nullptr) != 0;
    HotkeyHandler handler = h.handler; // the handler may unregister
    if (handler) handler(HotkeyState::Pressed);
    return;
  }
}

// WM_HOTKEY says nothing of the key-up: the binding's keys are watched until all are up.
void Win32HotkeyService::poll_release() {
  // Handlers run after the loop, so a handler that changes hotkeys_ cannot invalidate the
  // iteration.
  std::vector<HotkeyHandler> fire;
  bool waiting = false;
  for (Hotkey& h : hotkeys_) {
    if (!h.down) continue;
    if (held(h.binding.modifiers, h.vk)) {
      waiting = true;
      continue;
    }
    h.down = false;
    fire.push_back(h.handler);
  }
  // The timer stops only when no entry is still held. For example, with two hotkeys down and one
  // released, it keeps running for the other.
  if (!waiting) {
    KillTimer(hwnd_, kPollTimer);
    polling_ = false;
  }
  for (auto& handler : fire)
    if (handler) handler(HotkeyState::Released);
}

LRESULT CALLBACK Win32HotkeyService::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32HotkeyService*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == WM_HOTKEY) {
    // wp carries the id given to RegisterHotKey.
    self->on_hotkey(static_cast<int>(wp));
    return 0;
  }
  if (self && msg == WM_TIMER && wp == kPollTimer) {
    self->poll_release();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace vl::win32
