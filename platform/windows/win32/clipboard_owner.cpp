/*
 * Keeps the program's clipboard content available through delayed rendering. serve stores the
 * bytes for each format. The owner window's thread turns one format into a global block when a
 * reader asks (WM_RENDERFORMAT), and turns every format not yet rendered into blocks when the
 * window goes away (WM_RENDERALLFORMATS). served_ and rendered_ are shared between the caller's
 * thread and the window thread under m_, and the two counters are atomics read from outside.
 */
#include "platform/windows/win32/clipboard_owner.h"

#include <algorithm>
#include <cstring>

#include "hotkey/clipboard_retry.h"
#include "hotkey/ports.h"

namespace vl::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"VeltrikClipboardOwner";

} // namespace

HGLOBAL to_global(const std::string& bytes) {
  // A zero-byte block is still a valid block: some formats are only a flag.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(bytes.size(), 1));
  if (!h) return nullptr;
  void* p = GlobalLock(h);
  if (!p) {
    GlobalFree(h);
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(h);
  return h;
}

std::optional<std::string> from_global(HANDLE handle) {
  if (!handle) return std::nullopt;
  const SIZE_T size = GlobalSize(handle);
  const void* p = GlobalLock(handle);
  if (!p) return std::nullopt;
  std::string out(static_cast<const char*>(p), size);
  GlobalUnlock(handle);
  return out;
}

OpenedClipboard::OpenedClipboard(HWND window) {
  // Retries while another program holds the clipboard. clipboard_retry_delay gets the number of
  // failures so far and returns none once the policy gives up, which leaves open_ false.
  for (int failures = 0;;) {
    if (OpenClipboard(window)) {
      open_ = true;
      return;
    }
    auto delay = clipboard_retry_delay(++failures);
    if (!delay) return;
    std::this_thread::sleep_for(*delay);
  }
}

OpenedClipboard::~OpenedClipboard() {
  if (open_) CloseClipboard();
}

Result<std::unique_ptr<ClipboardOwnerWindow>> ClipboardOwnerWindow::start() {
  std::unique_ptr<ClipboardOwnerWindow> w(new ClipboardOwnerWindow());
  std::promise<HWND> ready;
  auto made = ready.get_future();
  // The thread gets a reference to the promise on start's stack. made.get() blocks until run has
  // set the value, so start does not return before the thread is done with it.
  w->thread_ = std::thread([self = w.get(), &ready] { self->run(&ready); });
  w->hwnd_ = made.get();
  // When the window cannot be made, run sets null and returns without a message loop, so this join
  // ends at once.
  if (!w->hwnd_) {
    w->thread_.join();
    return Error(clipboard_unknown_error("no window to own the clipboard"));
  }
  return w;
}

ClipboardOwnerWindow::~ClipboardOwnerWindow() {
  // WM_CLOSE makes the window thread destroy the window, which renders what is still owed.
  // WM_DESTROY then posts the quit that ends the loop joined below.
  if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void ClipboardOwnerWindow::run(std::promise<HWND>* ready) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  RegisterClassW(&wc); // already registered by an earlier instance: fine
  // HWND_MESSAGE makes a message-only window. `this` travels through lpCreateParams to proc, which
  // stores it at WM_NCCREATE.
  HWND hwnd = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  // The listener delivers WM_CLIPBOARDUPDATE, which proc uses to count copies made by other
  // programs.
  if (hwnd) AddClipboardFormatListener(hwnd);
  ready->set_value(hwnd);
  if (!hwnd) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

void ClipboardOwnerWindow::serve(FormatData data) {
  std::lock_guard l(m_);
  served_ = std::move(data);
  // A new offer starts with nothing rendered, so render_all later puts every one of its formats on
  // the clipboard.
  rendered_.clear();
}

// Called while the reader holds the clipboard open: the data goes in without opening it.
void ClipboardOwnerWindow::render(UINT format) {
  HGLOBAL h = nullptr;
  {
    std::lock_guard l(m_);
    auto it = std::find_if(served_.begin(), served_.end(), [&](const auto& f) { return f.first == format; });
    if (it == served_.end()) return;
    h = to_global(it->second);
    rendered_.push_back(format);
  }
  if (!h) return;
  // On success the system owns the block. On failure it is freed here and no read is counted.
  if (!SetClipboardData(format, h)) {
    GlobalFree(h);
    return;
  }
  ++reads_;
}

// The window is going away: what is still only promised is put on the clipboard for real.
void ClipboardOwnerWindow::render_all() {
  OpenedClipboard open(hwnd_);
  // Unlike render, this path has to open the clipboard itself. It does nothing if the window no
  // longer owns the clipboard.
  if (!open || GetClipboardOwner() != hwnd_) return;
  std::lock_guard l(m_);
  for (const auto& [format, bytes] : served_) {
    if (std::find(rendered_.begin(), rendered_.end(), format) != rendered_.end()) continue;
    if (HGLOBAL h = to_global(bytes); h && !SetClipboardData(format, h)) GlobalFree(h);
  }
}

LRESULT CALLBACK ClipboardOwnerWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<ClipboardOwnerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
  case WM_RENDERFORMAT: self->render(static_cast<UINT>(wp)); return 0;
  case WM_RENDERALLFORMATS: self->render_all(); return 0;
  case WM_DESTROYCLIPBOARD:
    // Another program emptied it: what we offered is gone. Our own emptying keeps us owner,
    // and what we serve next replaces it anyway.
    if (GetClipboardOwner() != hwnd) self->serve({});
    return 0;
  case WM_CLIPBOARDUPDATE:
    // Any change made while another window owns the clipboard counts as a copy by another program.
    if (GetClipboardOwner() != hwnd) ++self->takes_;
    return 0;
  case WM_CLOSE: DestroyWindow(hwnd); return 0;
  case WM_DESTROY:
    RemoveClipboardFormatListener(hwnd);
    PostQuitMessage(0);
    return 0;
  default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

} // namespace vl::win32
