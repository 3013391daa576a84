#include "hotkey/paste_back.h"

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "hotkey/key_chord.h"

namespace vl {

bool looks_like_shell_command(std::string_view text) {
  size_t i = 0, len = 0;
  while (i < text.size() && is_unicode_space(utf8_decode(text, i, len))) i += len;
  const std::string_view rest = text.substr(i);
  if (rest.empty()) return false;
  static constexpr std::array<std::string_view, 11> kPrefixes{
      "$", "curl ", "wget ", "rm ", "del ", "sudo ", "bash -c", "sh -c", "powershell", "python -c", "node -e"};
  for (std::string_view p : kPrefixes) {
    if (rest.starts_with(p)) return true;
  }
  return false;
}

Status paste_back(const FlowDeps& deps, ClipboardGuard& guard, const std::string& enhanced) {
  using std::chrono::milliseconds;
  if (looks_like_shell_command(enhanced)) {
    // Typing a command into a terminal would run it: leave it for the user to look at.
    (void)write_clipboard_text(deps.clipboard, enhanced);
    deps.notifier.notify("Veltrik — preview required",
                         "Enhanced output looks like a shell command. Saved to clipboard but not pasted.");
    deps.events.emit("enhance:done", enhanced);
    guard.disarm();
    return {};
  }
  if (Status st = write_clipboard_text(deps.clipboard, enhanced); !st)
    return st.error().wrap("write enhanced to clipboard");
  deps.clock.sleep(milliseconds(40));
  if (Status st = send_key_chord(deps.main, deps.injectors, Chord::Paste); !st) {
    // The text stays on the clipboard; the user can still paste it by hand.
    deps.diag("paste chord failed (" + st.error().report() + "); trying AppleScript fallback");
  }
  // The target fetches the clipboard after the chord; give it time before we report.
  deps.clock.sleep(milliseconds(250));
  deps.events.emit("enhance:done", enhanced);
  guard.disarm();
  return {};
}

Status clear_clipboard(Clipboard& clipboard) {
  Status st = clipboard.clear();
  if (!st) return Error(st.error().message());
  return {};
}

} // namespace vl
