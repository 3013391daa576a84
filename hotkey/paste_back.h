#pragma once
// Putting the enhanced text back, and the guard against pasting shell commands.
#include <string>
#include <string_view>

#include "common/error.h"
#include "hotkey/clipboard_capture.h"
#include "hotkey/flow_deps.h"
#include "hotkey/key_chord.h"
#include "hotkey/ports.h"

namespace vl {

// True when the text, after leading Unicode white space, starts like a shell command.
bool looks_like_shell_command(std::string_view text);

// Pasted and PastedUnseen end with "enhance:done". Pasted: the window fetched the text after
// the paste keys, so the clipboard may get back what it held (the guard stays armed).
// PastedUnseen: no fetch was seen in time; the text stays on the clipboard. Every other
// outcome leaves the enhanced text on the clipboard, says so in a notification and ends with
// "enhance:copied": the pill must not claim a paste that did not happen.
enum class PasteOutcome { Pasted, PastedUnseen, HeldBack, LeftOnClipboard };

// How long after the paste keys the window may take to fetch the text.
inline constexpr int kPasteFetchLimitMs = 2000;
// After a fetch, how long no reader may fetch again before the old clipboard goes back, and
// the most the paste's fetches are awaited (a reader that never stops is no paste).
inline constexpr int kPasteQuietMs = 500;
inline constexpr int kPasteSettleLimitMs = 5000;

// Leaves `enhanced` on the clipboard and, unless it looks like a command, pastes it.
// Disarms the guard on every success but Pasted. Errors: "write enhanced to clipboard", for a command too
// (the guard then puts the old clipboard back). The paste goes only to `target`'s window,
// with its paste chord: when another window has the focus by then, or the chord fails, the
// text is left on the clipboard and the user is told so. `displaces_copy`: the clipboard
// holds something the user copied during the run, which the text now replaces.
Result<PasteOutcome> paste_back(const FlowDeps& deps, ClipboardGuard& guard, const std::string& enhanced,
                                const Target& target = {}, bool displaces_copy = false);

inline constexpr const char* kLeftOnClipboard =
    "The enhanced prompt is on the clipboard: the window you started in no longer has the focus.";
inline constexpr const char* kPreviewRequired =
    "Enhanced output looks like a shell command. Saved to clipboard but not pasted.";
inline constexpr const char* kReplacedCopy = " It replaced what you copied while Veltrik was working.";
// "The enhanced prompt is on the clipboard: it could not be pasted. Paste it with {chord}."
std::string paste_failed_message(const AppChords& chords);
// "Enhanced output looks like a shell command. It was not pasted and could not be put on
// the clipboard: {error}"
std::string held_back_write_failed_message(const Error& error);
// The reply could not be put on the clipboard: nothing was pasted and the text is gone.
std::string reply_write_failed_message(const Error& error);

// Body of the `clear_clipboard` command: the facility's own error message on failure.
Status clear_clipboard(Clipboard& clipboard);

} // namespace vl
