/*
 * Saves what the clipboard holds before a run, writes the marker, waits for copied text to replace
 * it, and puts the saved contents back. take_clipboard_snapshot prefers a full read of every
 * offered target and falls back to reading plain text, then an image. ClipboardGuard::release
 * restores the full target list when it can, otherwise the single text or image form, and
 * otherwise clears the clipboard. wait_for_text_change polls any text source until something other
 * than empty text or the marker appears, or until the time limit or stop ends the wait.
 */
#include "hotkey/clipboard_capture.h"

#include <algorithm>
#include <utility>

#include "hotkey/clipboard_contents.h"

namespace vl {

std::string clipboard_unknown_error(const std::string& description) {
  return "Unknown error while interacting with the clipboard: " + description;
}

ClipboardSnapshot take_clipboard_snapshot(Clipboard& clipboard) {
  ClipboardSnapshot snap;
  // One pass over what the owner offers: each distinct piece of data is read once.
  if (auto all = read_clipboard_contents(clipboard, kClipboardSaveLimit); all && !all->empty()) {
    snap.targets = std::move(*all);
    // The single forms, for a put-back that cannot offer every target: text before image.
    // Whatever name the text came under: the one form read is the one with bytes of its own.
    auto own = [&](auto&& is) {
      auto it = std::find_if(snap.targets.begin(), snap.targets.end(),
                             [&](const ClipboardTarget& t) { return is(t) && t.alias_of.empty(); });
      return it == snap.targets.end() ? nullptr : &*it;
    };
    // Text wins when text and image are both offered. With neither, kind stays Empty, even though
    // targets may still hold other formats to put back.
    if (const ClipboardTarget* text = own([](const ClipboardTarget& t) { return t.form == ClipboardForm::Text; })) {
      snap.kind = ClipboardSnapshot::Kind::Text;
      snap.text = text->bytes;
    } else if (const ClipboardTarget* png = own([](const ClipboardTarget& t) { return t.name == "image/png"; })) {
      snap.kind = ClipboardSnapshot::Kind::Image;
      snap.image.bytes = png->bytes;
    }
    return snap;
  }
  if (auto text = clipboard.read_text()) {
    snap.kind = ClipboardSnapshot::Kind::Text;
    snap.text = std::move(*text);
  } else if (auto image = clipboard.read_image()) {
    snap.kind = ClipboardSnapshot::Kind::Image;
    snap.image = std::move(*image);
  }
  return snap;
}

ClipboardGuard::ClipboardGuard(Clipboard& clipboard, ClipboardSnapshot snapshot)
    : clipboard_(clipboard), snapshot_(std::move(snapshot)) {}

ClipboardGuard::~ClipboardGuard() { release(); }

// released_ is set before any other check, so a later destructor call does nothing, even when the
// guard was disarmed or superseded.
void ClipboardGuard::release() {
  if (released_) return;
  released_ = true;
  if (disarmed_) return;
  // A newer clipboard set by the user is left untouched.
  if (superseded_ && superseded_()) return;
  // Put-back failures are dropped: the run's own outcome is what gets reported.
  if (!snapshot_.targets.empty() && offer_clipboard_contents(clipboard_, snapshot_.targets)) return;
  switch (snapshot_.kind) {
  case ClipboardSnapshot::Kind::Text:
    (void)clipboard_.write_text(snapshot_.text); // "restore clipboard text"
    break;
  case ClipboardSnapshot::Kind::Image:
    (void)clipboard_.write_image(snapshot_.image); // "restore clipboard image"
    break;
  case ClipboardSnapshot::Kind::Empty:
    // Never leave our marker behind on a clipboard that held nothing readable.
    (void)clipboard_.clear();
    break;
  }
}

Status write_clipboard_text(Clipboard& clipboard, const std::string& text) {
  Status st = clipboard.write_text(text);
  if (!st) return st.error().wrap("write clipboard text");
  return {};
}

Status write_marker_text(Clipboard& clipboard) {
  Status st = clipboard.write_secret_text(std::string(CLIPBOARD_SENTINEL));
  if (!st) return st.error().wrap("write clipboard text");
  return {};
}

// Any keys_advice goes before the chords.conf hint, joined by "Or".
std::string clipboard_unchanged_message(long long limit_ms, const CopyHelp& help) {
  std::string out = "Clipboard didn't change in " + std::to_string(limit_ms) + "ms. Did you select text? If yes — ";
  if (!help.keys_advice.empty()) out += help.keys_advice + " Or ";
  return out +
         "the application may copy with other keys than Ctrl+C: name them in chords.conf in the settings folder (" +
         help.settings_folder + ").";
}

Result<std::string> wait_for_clipboard_change(Clipboard& clipboard, Clock& clock, std::string_view marker,
                                              long long limit_ms) {
  return wait_for_text_change([&clipboard] { return clipboard.read_text(); }, clock, marker, limit_ms);
}

Result<std::string> wait_for_text_change(const std::function<Result<std::string>()>& read, Clock& clock,
                                         std::string_view marker, long long limit_ms, const std::function<bool()>& stop,
                                         const CopyHelp& help) {
  // Elapsed time is measured from before the first read, so at least one read always happens, even
  // with a limit of 0; stop is checked before each read.
  const auto start = clock.now();
  for (;;) {
    if (stop && stop()) return Error(kWaitStopped);
    if (auto text = read()) {
      // Empty text or the marker means the copy has not landed yet; a failed read is treated the
      // same way and polling goes on.
      if (!text->empty() && *text != marker) return std::move(*text);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    // Gives up only once elapsed time exceeds the limit: with a limit of 100, a check at exactly
    // 100 ms sleeps and reads once more.
    if (elapsed > limit_ms) return Error(clipboard_unchanged_message(limit_ms, help));
    clock.sleep(std::chrono::milliseconds(20));
  }
}

} // namespace vl
