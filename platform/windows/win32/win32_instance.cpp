/*
 * Makes the first start in a user session serve every later one. claim creates a named mutex. The
 * start that creates it makes a message-only window and becomes Primary. A later start closes its
 * handle, finds that window by class name and sends its action as WM_COPYDATA, and becomes
 * Forwarded when the answer is TRUE. Each failure is logged and leaves the start Alone. Requests
 * that arrive before serve are kept in early_ and replayed in order once a handler is set.
 */
#include "platform/windows/win32/win32_instance.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "common/config.h"
#include "common/diag.h"
#include "platform/windows/win32/clipboard_formats.h"

namespace vl::win32 {

namespace {

// Tags our WM_COPYDATA so that a stray one is not taken for a request.
constexpr ULONG_PTR kRequestTag = 0x564c5251; // "VLRQ"
// How long a later start looks for the first start's window, and waits for it to answer.
constexpr auto kFindWindowFor = std::chrono::seconds(5);
constexpr UINT kAnswerWithinMs = 10000;

} // namespace

// An empty or unknown action also gives Settings.
LaunchRequest request_of_action(const std::string& action) {
  if (action == "enhance") return LaunchRequest::Enhance;
  if (action == "quit") return LaunchRequest::Quit;
  return LaunchRequest::Settings;
}

Win32InstanceChannel::Win32InstanceChannel(std::string name) {
  // When the name cannot be converted to UTF-16, a fixed wide name is used.
  const std::wstring wide = utf8_to_wide(name.empty() ? kAppId : name).value_or(L"Veltrik");
  // Local\: one per user session.
  mutex_name_ = L"Local\\" + wide;
  class_name_ = wide + L".instance";
}

Win32InstanceChannel::~Win32InstanceChannel() {
  if (mutex_) CloseHandle(mutex_);
  if (hwnd_) DestroyWindow(hwnd_);
}

Win32InstanceChannel::Role Win32InstanceChannel::claim(LaunchRequest request) {
  mutex_ = CreateMutexW(nullptr, FALSE, mutex_name_.c_str());
  if (!mutex_) {
    diag("[instance] no session mutex (error " + std::to_string(GetLastError()) +
         "); other starts cannot reach this one");
    return Role::Alone;
  }
  // GetLastError must be read right after CreateMutexW, which opens an existing mutex and reports
  // ERROR_ALREADY_EXISTS.
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    if (make_window()) return Role::Primary;
    diag("[instance] no window for later starts (error " + std::to_string(GetLastError()) + ")");
    return Role::Alone;
  }
  // A later start does not keep the mutex handle open.
  CloseHandle(mutex_);
  mutex_ = nullptr;
  if (forward(request)) return Role::Forwarded;
  diag("[instance] the running instance did not answer; this one runs on its own");
  return Role::Alone;
}

bool Win32InstanceChannel::make_window() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32InstanceChannel::proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name_.c_str();
  // The class may already have been registered earlier in this process.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  hwnd_ = CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (!hwnd_) return false;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return true;
}

bool Win32InstanceChannel::forward(LaunchRequest request) {
  // The first start makes its window just after the mutex: wait for it, within a bound.
  const auto until = std::chrono::steady_clock::now() + kFindWindowFor;
  HWND first = nullptr;
  // The loop checks every 20 ms, so it makes about 250 tries before the 5-second bound ends it.
  while (!(first = FindWindowExW(HWND_MESSAGE, nullptr, class_name_.c_str(), nullptr)) &&
         std::chrono::steady_clock::now() < until)
    Sleep(20);
  if (!first) return false;
  const char* action = instance_action(request);
  // The length leaves out the terminating null; the receiver builds the string from cbData alone.
  COPYDATASTRUCT data{kRequestTag, static_cast<DWORD>(std::strlen(action)), const_cast<char*>(action)};
  DWORD_PTR answer = 0;
  // SMTO_ABORTIFHUNG gives up early on a hung receiver. Success needs the send to go through and
  // the answer to be TRUE.
  return SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, kAnswerWithinMs,
                             &answer) != 0 &&
         answer == TRUE;
}

void Win32InstanceChannel::serve(std::function<void(LaunchRequest)> handler) {
  handler_ = std::move(handler);
  // The vector is cleared after the move because a moved-from vector's contents are unspecified.
  // Requests delivered during the replay go straight to handler_.
  auto early = std::move(early_);
  early_.clear();
  for (LaunchRequest r : early) handler_(r);
}

void Win32InstanceChannel::deliver(LaunchRequest request) {
  if (handler_)
    handler_(request);
  else
    early_.push_back(request);
}

LRESULT CALLBACK Win32InstanceChannel::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32InstanceChannel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    // A wrong tag, or more than 64 bytes, gets FALSE, so the sender's forward returns false.
    if (!data || data->dwData != kRequestTag || data->cbData > 64) return FALSE;
    const std::string action(static_cast<const char*>(data->lpData), data->cbData);
    // Answer the sender first: the request may take a while (a run, a window).
    ReplyMessage(TRUE);
    self->deliver(request_of_action(action));
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace vl::win32
