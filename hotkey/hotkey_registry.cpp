#include "hotkey/hotkey_registry.h"

#include <utility>

#include "common/files.h"
#include "common/text.h"

namespace vl {

HotkeyRegistry::HotkeyRegistry(BindingSlot& slot, HotkeyService& service, HotkeyHandler handler,
                               std::function<std::optional<std::string>()> config_dir)
    : slot_(slot), service_(service), handler_(std::move(handler)), config_dir_(std::move(config_dir)) {}

std::optional<std::string> HotkeyRegistry::hotkey_file_path() const {
  auto dir = config_dir_ ? config_dir_() : std::nullopt;
  if (!dir) return std::nullopt;
  return path_join(*dir, "hotkey.txt");
}

std::optional<std::string> HotkeyRegistry::load_saved_binding() const {
  auto path = hotkey_file_path();
  if (!path) return std::nullopt;
  auto text = read_small_file(*path);
  if (!text || !utf8_valid(*text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Status HotkeyRegistry::register_hotkey(std::string_view binding) {
  auto parsed = parse_binding(binding);
  if (!parsed) return parsed.error();
  if (Status usable = check_binding_usable(*parsed, binding); !usable) return usable;
  // Only one binding at a time: the old one goes first, even if it is the same.
  if (auto previous = slot_.take_registered_hotkey()) (void)service_.unregister_hotkey(*previous);
  if (Status st = service_.register_hotkey(*parsed, handler_); !st)
    return Error("Failed to register " + std::string(binding) + ": " + st.error().message());
  slot_.set_registered_hotkey(std::move(*parsed));
  return {};
}

std::string HotkeyRegistry::get_hotkey() const { return load_saved_binding().value_or(kDefaultBinding); }

Status HotkeyRegistry::set_hotkey(std::string_view binding) {
  const std::string trimmed(trim_unicode(binding));
  if (trimmed.empty()) return Error("Empty hotkey binding.");
  // Live and saved binding change together: an unsaved choice would be gone at the next start.
  std::optional<ParsedBinding> previous = slot_.take_registered_hotkey();
  if (previous) slot_.set_registered_hotkey(*previous);
  if (Status st = register_hotkey(trimmed); !st) return st;
  Status saved = save_binding(trimmed);
  if (!saved) {
    if (Status back = register_previous(previous); !back)
      return Error(saved.error().message() +
                   "; the previous hotkey could not be registered again: " + back.error().message());
  }
  return saved;
}

Status HotkeyRegistry::save_binding(const std::string& binding) {
  auto path = hotkey_file_path();
  if (!path) return Error("config dir unavailable");
  // The folder also holds the API key file: private whatever the umask.
  return write_private_file(*path, binding);
}

// What was live before; when recording had suspended it, the saved one (or the default).
Status HotkeyRegistry::register_previous(const std::optional<ParsedBinding>& previous) {
  if (!previous) return register_hotkey(load_saved_binding().value_or(kDefaultBinding));
  if (auto current = slot_.take_registered_hotkey()) (void)service_.unregister_hotkey(*current);
  if (Status st = service_.register_hotkey(*previous, handler_); !st) return st;
  slot_.set_registered_hotkey(*previous);
  return {};
}

void HotkeyRegistry::unregister_for_recording() {
  // While the page records, the old combination must reach the page, not start a run.
  if (auto previous = slot_.take_registered_hotkey()) (void)service_.unregister_hotkey(*previous);
}

Status HotkeyRegistry::restore_after_recording() {
  return register_hotkey(load_saved_binding().value_or(kDefaultBinding));
}

void HotkeyRegistry::register_at_startup(const std::function<void(std::string_view)>& diag_line) {
  const std::string binding = load_saved_binding().value_or(kDefaultBinding);
  if (Status st = register_hotkey(binding); !st) {
    diag_line("Failed to register saved hotkey '" + binding + "': " + st.error().message() + ". Trying default…");
    // Even when the default was the one refused; a second refusal leaves us without a hotkey.
    (void)register_hotkey(kDefaultBinding);
  }
}

} // namespace vl
