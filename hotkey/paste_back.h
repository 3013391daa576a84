#pragma once
// Putting the enhanced text back, and the guard against pasting shell commands.
#include <string>
#include <string_view>

#include "common/error.h"
#include "hotkey/clipboard_capture.h"
#include "hotkey/flow_deps.h"
#include "hotkey/ports.h"

namespace vl {

// True when the text, after leading Unicode white space, starts like a shell command.
bool looks_like_shell_command(std::string_view text);

// Leaves `enhanced` on the clipboard and, unless it looks like a command, pastes it.
// Disarms the guard on success; the only error is "write enhanced to clipboard".
Status paste_back(const FlowDeps& deps, ClipboardGuard& guard, const std::string& enhanced);

// Body of the `clear_clipboard` command: the facility's own error message on failure.
Status clear_clipboard(Clipboard& clipboard);

} // namespace vl
