#pragma once
// Presets the user writes: each `presets/<name>.md` in the configuration folder is one, its
// text the system prompt. Read afresh whenever asked, so a file added while running counts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

inline constexpr size_t kMaxUserPresetBytes = 32u * 1024u;

struct UserPreset {
  std::string name;
  std::string text;
};

struct UserPresets {
  std::vector<UserPreset> presets;  // sorted by name
  std::vector<std::string> skipped; // one line per file left out, saying why
};

// The names the program knows itself (the tray's four and the page's two others).
bool is_builtin_preset(std::string_view name);

// Every usable preset in `<config_dir>/presets`; none when the folder is absent.
UserPresets load_user_presets(const std::string& config_dir);

// The one preset called `name`, read now; none when there is no usable file of that name.
std::optional<UserPreset> find_user_preset(const std::string& config_dir, std::string_view name);

} // namespace vl
