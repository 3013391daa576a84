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

// Leaves `enhanced` on the clipboard and, unless it looks like a command, pastes it.
// Disarms the guard on success; the only error is "write enhanced to clipboard".
// The paste goes only to `target`'s window, with its paste chord: when another window has
// the focus by then, the text is left on the clipboard and the user is told so.
enum class PasteOutcome { Pasted, HeldBack, LeftOnClipboard };
Result<PasteOutcome> paste_back(const FlowDeps& deps, ClipboardGuard& guard, const std::string& enhanced,
                                const Target& target = {});

inline constexpr const char* kLeftOnClipboard =
    "The enhanced prompt is on the clipboard: the window you started in no longer has the focus.";

// Body of the `clear_clipboard` command: the facility's own error message on failure.
Status clear_clipboard(Clipboard& clipboard);

} // namespace vl
