#pragma once
// The window that owns what we put on the clipboard: it renders a format when a reader asks
// for it, counts those fetches, and counts the copies other programs make.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"

namespace vl::win32 {

using FormatData = std::vector<std::pair<UINT, std::string>>;

// A global memory block holding `bytes`; null when none can be had.
HGLOBAL to_global(const std::string& bytes);
// The bytes of a global memory block.
std::optional<std::string> from_global(HANDLE handle);

// OpenClipboard for `window`, waiting while another program holds it, within the retry
// policy. Closed on destruction. Only the thread that opened it may use it.
class OpenedClipboard {
public:
  explicit OpenedClipboard(HWND window);
  ~OpenedClipboard();
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  explicit operator bool() const { return open_; }

private:
  bool open_ = false;
};

// A message-only window on a thread of its own, running that thread's message loop. The
// program's UI thread could own it instead; a thread here keeps the clipboard usable, and
// testable, on its own.
class ClipboardOwnerWindow {
public:
  static Result<std::unique_ptr<ClipboardOwnerWindow>> start();
  // Destroys the window (which renders what is still offered) and ends the thread.
  ~ClipboardOwnerWindow();
  ClipboardOwnerWindow(const ClipboardOwnerWindow&) = delete;
  ClipboardOwnerWindow& operator=(const ClipboardOwnerWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  // What is rendered on request from now on; called with the clipboard open and emptied.
  void serve(FormatData data);
  uint64_t reads_served() const { return reads_.load(); }
  uint64_t foreign_takes() const { return takes_.load(); }

private:
  ClipboardOwnerWindow() = default;
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void run(std::promise<HWND>* ready);
  void render(UINT format);
  void render_all();

  HWND hwnd_ = nullptr;
  std::thread thread_;
  std::mutex m_;
  FormatData served_;              // guarded by m_
  std::vector<UINT> rendered_;     // guarded by m_
  std::atomic<uint64_t> reads_{0}; // fetches of what we offer
  std::atomic<uint64_t> takes_{0}; // copies by other programs
};

} // namespace vl::win32
