#include "hotkey/hotkey_registry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "common/text.h"

namespace vl {
namespace {

std::string os_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(os_error_text(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Written beside the target and renamed over it: a crash or a full disk never leaves a
// half-written file behind.
Status write_whole_file(const std::string& path, std::string_view text) {
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Error(os_error_text(errno));
  Status st = write_all(fd, text);
  if (st && ::fsync(fd) != 0) st = Error(os_error_text(errno));
  if (::close(fd) != 0 && st) st = Error(os_error_text(errno));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = Error(os_error_text(errno));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

} // namespace

HotkeyRegistry::HotkeyRegistry(BindingSlot& slot, HotkeyService& service, HotkeyHandler handler,
                               std::function<std::optional<std::string>()> config_dir)
    : slot_(slot), service_(service), handler_(std::move(handler)), config_dir_(std::move(config_dir)) {}

std::optional<std::string> HotkeyRegistry::hotkey_file_path() const {
  auto dir = config_dir_ ? config_dir_() : std::nullopt;
  if (!dir) return std::nullopt;
  return (std::filesystem::path(*dir) / "hotkey.txt").string();
}

std::optional<std::string> HotkeyRegistry::load_saved_binding() const {
  auto path = hotkey_file_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !utf8_valid(text)) return std::nullopt;
  const std::string_view trimmed = trim_unicode(text);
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
  std::error_code ec;
  const auto dir = std::filesystem::path(*path).parent_path();
  std::filesystem::create_directories(dir, ec);
  // The folder also holds the API key file: private whatever the umask.
  if (!ec) std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  if (ec) return Error(os_error_text(ec.value()));
  return write_whole_file(*path, binding);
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
