#include "hotkey/paste_back.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "common/timeline.h"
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

std::string paste_failed_message(const AppChords& chords) {
  return "The enhanced prompt is on the clipboard: it could not be pasted. Paste it with " + chord_text(chords.paste) +
         ".";
}

std::string held_back_write_failed_message(const Error& error) {
  return "Enhanced output looks like a shell command. It was not pasted and could not be put on the clipboard: " +
         error.message();
}

std::string reply_write_failed_message(const Error& error) {
  const std::string& why = error.causes().empty() ? error.message() : error.causes().back();
  return "The enhanced prompt could not be put on the clipboard, so nothing was pasted: " + display_text(why);
}

namespace {

// Has a reader fetched what we offer since `before`? Waits until kPasteFetchLimitMs after the
// paste keys, of which `waited_ms` have passed. A fetch seen, it then waits until no reader has
// fetched for kPasteQuietMs: a browser reads more than once for one paste, and the read
// that pastes need not be the first.
bool fetched_since(Clipboard& clipboard, Clock& clock, uint64_t before, int waited_ms) {
  while (clipboard.reads_served() == before) {
    if (waited_ms >= kPasteFetchLimitMs) return false;
    clock.sleep(std::chrono::milliseconds(20));
    waited_ms += 20;
  }
  for (uint64_t seen = clipboard.reads_served(); waited_ms < kPasteSettleLimitMs; waited_ms += kPasteQuietMs) {
    clock.sleep(std::chrono::milliseconds(kPasteQuietMs));
    const uint64_t now = clipboard.reads_served();
    if (now == seen) break;
    seen = now;
  }
  return true;
}

// The reply is on no clipboard: say so, and let the guard put the old clipboard back.
Error write_failed(const FlowDeps& deps, const Error& error, const std::string& message) {
  deps.notifier.notify("Veltrik — error", message);
  deps.events.emit("enhance:failed", message);
  return error.wrap("write enhanced to clipboard");
}

// The text stays where the user can paste it by hand; the notification says where it is.
PasteOutcome left_on_clipboard(const FlowDeps& deps, ClipboardGuard& guard, const std::string& enhanced,
                               PasteOutcome outcome, std::string title, std::string body, bool displaces_copy) {
  if (displaces_copy) body += kReplacedCopy;
  deps.notifier.notify(title, body);
  deps.events.emit("enhance:copied", enhanced);
  guard.disarm();
  return outcome;
}

} // namespace

Result<PasteOutcome> paste_back(const FlowDeps& deps, ClipboardGuard& guard, const std::string& enhanced,
                                const Target& target, bool displaces_copy) {
  const AppChords& chords = target.chords;
  using std::chrono::milliseconds;
  if (looks_like_shell_command(enhanced)) {
    // Typing a command into a terminal would run it: leave it for the user to look at.
    if (Status st = write_clipboard_text(deps.clipboard, enhanced); !st)
      return write_failed(deps, st.error(), held_back_write_failed_message(st.error()));
    return left_on_clipboard(deps, guard, enhanced, PasteOutcome::HeldBack, "Veltrik — preview required",
                             kPreviewRequired, displaces_copy);
  }
  if (Status st = write_clipboard_text(deps.clipboard, enhanced); !st)
    return write_failed(deps, st.error(), reply_write_failed_message(st.error()));
  if (chords.uses_primary()) {
    // These terminals paste the highlighted-text buffer; the clipboard keeps the text too.
    if (Status st = deps.clipboard.write_selection_text(enhanced); !st)
      deps.diag("[paste] could not put the text on PRIMARY: " + st.error().report());
  }
  timeline_mark("run: reply on the clipboard");
  // Counted from the write, not the reply: some targets need the new owner announced first.
  deps.clock.sleep(milliseconds(40));
  timeline_mark("run: paste chord asked");
  const uint64_t reads_before = deps.clipboard.reads_served();
  auto moved = std::make_shared<std::atomic<bool>>(false);
  Status pasted =
      send_key_chord(deps.main, deps.injectors, Chord::Paste, chords.paste, same_window_only(deps, target, moved));
  timeline_mark("run: paste chord done");
  if (moved->load()) {
    // Typing into whatever has the focus now (a chat box, a terminal) would be worse than
    // not pasting: the text waits on the clipboard.
    return left_on_clipboard(deps, guard, enhanced, PasteOutcome::LeftOnClipboard, "Veltrik", kLeftOnClipboard,
                             displaces_copy);
  }
  if (Status st = pasted; !st) {
    deps.diag("paste chord failed (" + st.error().report() + "); the text stays on the clipboard");
    deps.clock.sleep(milliseconds(250));
    return left_on_clipboard(deps, guard, enhanced, PasteOutcome::LeftOnClipboard, "Veltrik",
                             paste_failed_message(chords), displaces_copy);
  }
  // The target fetches the clipboard after the chord; give it time before we report.
  deps.clock.sleep(milliseconds(250));
  timeline_mark("run: enhance:done");
  deps.events.emit("enhance:done", enhanced);
  // Putting the old clipboard back before the window has fetched the text would paste the
  // old contents instead: without a fetch, the text stays.
  if (!fetched_since(deps.clipboard, deps.clock, reads_before, 250)) {
    deps.diag("[paste] the window fetched nothing within " + std::to_string(kPasteFetchLimitMs) +
              " ms of the paste keys; the enhanced text stays on the clipboard");
    guard.disarm();
    return PasteOutcome::PastedUnseen;
  }
  return PasteOutcome::Pasted;
}

Status clear_clipboard(Clipboard& clipboard) {
  Status st = clipboard.clear();
  if (!st) return Error(st.error().message());
  return {};
}

} // namespace vl
