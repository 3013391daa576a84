#pragma once
// The CLIPBOARD selection through GtkClipboard, on GDK's default display or another one
// (XWayland's, when a Wayland compositor offers no data control).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <gdk/gdk.h>

#include "common/ports.h"
#include "hotkey/ports.h"

namespace vl {

// Create on the UI thread. Calls from other threads are handed to the UI thread through
// `main_thread` and waited for at most `timeout` each; calls made on the UI thread run
// there directly. What we put on the clipboard is served by this process while the GTK
// main loop runs, and is gone when the process ends.
class GtkClipboardService final : public Clipboard {
public:
  explicit GtkClipboardService(MainThread& main_thread,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                               GdkDisplay* display = nullptr);

  Result<ClipboardOffer> formats(Deadline deadline) override;
  Result<std::string> read(const std::string& format, Deadline deadline) override;
  // Targets that only describe the selection (TARGETS, MULTIPLE…) are not offered.
  Status offer(const ClipboardContents& contents) override;
  Status clear() override;
  Result<std::string> read_text() override;
  Result<ClipboardImage> read_image() override;
  Status write_text(const std::string& text) override;
  Status write_image(const ClipboardImage& image) override;
  Result<std::string> read_selection_text() override;
  Status write_selection_text(const std::string& text) override;
  Status write_secret_text(const std::string& text) override;
  uint64_t foreign_takes() override;
  uint64_t reads_served() override;

private:
  bool on_ui_thread() const;
  Status write_text_to(const std::string& text, GdkAtom selection, bool secret);
  template <class T, class Start> Result<T> call(Start start);
  template <class T, class Start> Result<T> call(Start start, std::chrono::milliseconds limit);

  MainThread& main_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<std::atomic<uint64_t>> foreign_takes_;
};

} // namespace vl
