#pragma once
// Capturing the selection through the clipboard: snapshot, marker, guarded put-back and
// the wait for the copied text.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/ports.h"
#include "hotkey/ports.h"

namespace vl {

// Written before the copy chord; any other text afterwards is the selection.
inline constexpr std::string_view CLIPBOARD_SENTINEL = "__VL_SENTINEL_a3f9c2e4__";

// Everything the clipboard holds may be this large before only text and image are kept.
inline constexpr size_t kClipboardSaveLimit = 64u * 1024u * 1024u;

struct ClipboardSnapshot {
  enum class Kind { Text, Image, Empty };
  Kind kind = Kind::Empty;
  std::string text;     // Kind::Text, possibly empty
  ClipboardImage image; // Kind::Image
  // Every target offered before the run, so rich text, file lists and the like survive a
  // failed run too. Empty when nothing could be read.
  ClipboardContents targets;
};

// Never fails: what cannot be read is simply not saved.
ClipboardSnapshot take_clipboard_snapshot(Clipboard& clipboard);

// Puts the snapshot back when released, unless disarmed. Released once: by release() or
// by the destructor, whichever comes first.
class ClipboardGuard {
public:
  ClipboardGuard(Clipboard& clipboard, ClipboardSnapshot snapshot);
  ~ClipboardGuard();
  ClipboardGuard(const ClipboardGuard&) = delete;
  ClipboardGuard& operator=(const ClipboardGuard&) = delete;

  void disarm() { disarmed_ = true; }
  bool disarmed() const { return disarmed_; }
  // Asked at release: true when something newer than our own writes is on the clipboard
  // (the user copied during the run), which must not be overwritten.
  void set_superseded(std::function<bool()> superseded) { superseded_ = std::move(superseded); }
  void release();

private:
  Clipboard& clipboard_;
  ClipboardSnapshot snapshot_;
  std::function<bool()> superseded_;
  bool disarmed_ = false;
  bool released_ = false;
};

// The text as the clipboard's only content. Error: "write clipboard text" over the
// facility's error.
Status write_clipboard_text(Clipboard& clipboard, const std::string& text);

// The marker, kept out of clipboard managers' history. Error: "write clipboard text".
Status write_marker_text(Clipboard& clipboard);

// What the no-selection message can tell about this desktop.
struct CopyHelp {
  // Where the session's keys reach only some windows: why, and what to do. Empty: none.
  std::string keys_advice;
  // Where chords.conf goes.
  std::string settings_folder = "~/.config/app.veltrik.desktop.client";
};

// "Clipboard didn't change in {limit}ms. …" and what to check on this desktop.
std::string clipboard_unchanged_message(long long limit_ms, const CopyHelp& help = {});

// Polls every 20 ms for a text that is neither empty nor the marker. Failed reads are
// ignored; gives up once more than `limit_ms` whole milliseconds have passed.
Result<std::string> wait_for_clipboard_change(Clipboard& clipboard, Clock& clock, std::string_view marker,
                                              long long limit_ms);

// The same wait over any text source (the highlighted-text buffer, for one). Gives up early, with
// kWaitStopped, once `stop` says so.
inline constexpr const char* kWaitStopped = "stopped waiting for the clipboard";
Result<std::string> wait_for_text_change(const std::function<Result<std::string>()>& read, Clock& clock,
                                         std::string_view marker, long long limit_ms,
                                         const std::function<bool()>& stop = {}, const CopyHelp& help = {});

} // namespace vl
