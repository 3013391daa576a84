#include "hotkey/paste_back.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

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

namespace {

// On the UI thread, just before the paste keys: is the press's window still focused?
ChordOptions same_window_only(const FlowDeps& deps, const Target& target, std::shared_ptr<std::atomic<bool>> moved) {
  ChordOptions options;
  options.held = deps.modifiers;
  if (!deps.focus || !target.window) return options;
  options.precheck = [focus = deps.focus, id = target.window->id, moved]() -> Status {
    auto now = focus->focused();
    if (now && now->id == id) return {};
    moved->store(true);
    return Error("the focus moved to another window");
  };
  return options;
}

} // namespace

Result<PasteOutcome> paste_back(const FlowDeps& deps, ClipboardGuard& guard, const std::string& enhanced,
                                const Target& target) {
  const AppChords& chords = target.chords;
  using std::chrono::milliseconds;
  if (looks_like_shell_command(enhanced)) {
    // Typing a command into a terminal would run it: leave it for the user to look at.
    (void)write_clipboard_text(deps.clipboard, enhanced);
    deps.notifier.notify("Veltrik — preview required",
                         "Enhanced output looks like a shell command. Saved to clipboard but not pasted.");
    deps.events.emit("enhance:done", enhanced);
    guard.disarm();
    return PasteOutcome::HeldBack;
  }
  if (Status st = write_clipboard_text(deps.clipboard, enhanced); !st)
    return st.error().wrap("write enhanced to clipboard");
  if (chords.uses_primary()) {
    // These terminals paste PRIMARY; the clipboard keeps the text for the user too.
    if (Status st = deps.clipboard.write_primary_text(enhanced); !st)
      deps.diag("[paste] could not put the text on PRIMARY: " + st.error().report());
  }
  deps.clock.sleep(milliseconds(40));
  auto moved = std::make_shared<std::atomic<bool>>(false);
  Status pasted =
      send_key_chord(deps.main, deps.injectors, Chord::Paste, chords.paste, same_window_only(deps, target, moved));
  if (moved->load()) {
    // Typing into whatever has the focus now (a chat box, a terminal) would be worse than
    // not pasting: the text waits on the clipboard.
    deps.notifier.notify("Veltrik", kLeftOnClipboard);
    deps.events.emit("enhance:done", enhanced);
    guard.disarm();
    return PasteOutcome::LeftOnClipboard;
  }
  if (Status st = pasted; !st) {
    // The text stays on the clipboard; the user can still paste it by hand.
    deps.diag("paste chord failed (" + st.error().report() + "); trying AppleScript fallback");
  }
  // The target fetches the clipboard after the chord; give it time before we report.
  deps.clock.sleep(milliseconds(250));
  deps.events.emit("enhance:done", enhanced);
  guard.disarm();
  return PasteOutcome::Pasted;
}

Status clear_clipboard(Clipboard& clipboard) {
  Status st = clipboard.clear();
  if (!st) return Error(st.error().message());
  return {};
}

} // namespace vl
