#pragma once
// The system clipboard on Windows. What it writes is offered for rendering on request from a
// message-only window on a thread of its own, so that every fetch by another program is seen.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hotkey/ports.h"

namespace vl {
namespace win32 {
class ClipboardOwnerWindow;
}

class Win32Clipboard final : public Clipboard {
public:
  // Starts the owner window's thread; fails when no window can be made.
  static Result<std::unique_ptr<Win32Clipboard>> create();
  // Renders whatever we still offer, so it outlives us, and ends the thread.
  ~Win32Clipboard() override;

  Result<ClipboardOffer> formats(Deadline deadline) override;
  Result<std::string> read(const std::string& format, Deadline deadline) override;
  Status offer(const ClipboardContents& contents) override;
  Status clear() override;
  Result<std::string> read_text() override;
  Result<ClipboardImage> read_image() override;
  Status write_text(const std::string& text) override;
  Status write_image(const ClipboardImage& image) override;
  // Windows keeps no highlighted-text buffer: the selection calls stay unsupported.
  Status write_secret_text(const std::string& text) override;
  uint64_t foreign_takes() override;
  uint64_t reads_served() override;

private:
  explicit Win32Clipboard(std::unique_ptr<win32::ClipboardOwnerWindow> owner);
  // Offers `delayed` for rendering on request and sets `now` at once.
  Status place(std::vector<std::pair<unsigned, std::string>> delayed, std::vector<std::pair<unsigned, std::string>> now,
               const char* what);
  std::unique_ptr<win32::ClipboardOwnerWindow> owner_;
};

// The private format a secret text is offered under.
inline constexpr const char* kSecretTextFormat = "application/x-veltrik-marker";

} // namespace vl
