#pragma once
// The one registered global hotkey, the file that keeps the user's choice, and the
// commands that read, change, suspend and restore it. All on the UI thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/diag.h"
#include "common/error.h"
#include "common/files.h"
#include "hotkey/binding.h"
#include "hotkey/ports.h"

namespace vl {

class HotkeyRegistry {
public:
  HotkeyRegistry(BindingSlot& slot, HotkeyService& service, HotkeyHandler handler,
                 std::function<std::optional<std::string>()> config_dir = vl::config_dir);

  // <config dir>/hotkey.txt, or none without a config dir.
  std::optional<std::string> hotkey_file_path() const;
  // The saved text, trimmed; none when missing, unreadable, not UTF-8 or blank. Not parsed.
  std::optional<std::string> load_saved_binding() const;

  // Replaces whatever is registered. A refusal leaves nothing registered.
  Status register_hotkey(std::string_view binding);

  // Commands.
  std::string get_hotkey() const;
  // Registers and saves; when the save fails, the previous binding is registered again.
  Status set_hotkey(std::string_view binding);
  void unregister_for_recording();
  Status restore_after_recording();

  // The saved binding or the default; on failure one line, then the default once more.
  void register_at_startup(const std::function<void(std::string_view)>& diag_line = vl::diag);

private:
  Status save_binding(const std::string& binding);
  Status register_previous(const std::optional<ParsedBinding>& previous);

  BindingSlot& slot_;
  HotkeyService& service_;
  HotkeyHandler handler_;
  std::function<std::optional<std::string>()> config_dir_;
};

} // namespace vl
