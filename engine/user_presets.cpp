/*
 * Loads user presets from the presets folder under the configuration folder. Each .md file is read
 * under a size cap and passed through refusal, which turns every reason to drop it into one line
 * for the skipped list. load_user_presets lists and loads the whole folder; find_user_preset reads
 * one named file on demand and reports nothing.
 */
#include "engine/user_presets.h"

#include <array>

#include "common/files.h"
#include "common/text.h"

namespace vl {

namespace {

constexpr std::string_view kSuffix = ".md";

std::string presets_dir(const std::string& config_dir) { return path_join(config_dir, "presets"); }

bool has_control_char(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Why a file cannot be a preset, or empty when it can.
std::string refusal(std::string_view name, const Result<std::string>& text) {
  // The checks run in order, so the first reason wins: a control character in the name is reported
  // even when the file is also unreadable.
  if (name.empty() || has_control_char(name) || !utf8_valid(name)) return "its name cannot be shown in a menu";
  if (is_builtin_preset(name)) return "a built-in preset has that name";
  // The tray takes every leading "preset_" off a menu id, so such a name could not be chosen.
  if (name.substr(0, 7) == "preset_") return "its name begins with \"preset_\"";
  if (!text) {
    const std::string& why = text.error().message();
    // An error message starting with "larger" reads as "it is larger…"; any other message is
    // reported as a read failure.
    return why.rfind("larger", 0) == 0 ? "it is " + why : "it cannot be read: " + why;
  }
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return "it is empty";
  if (!utf8_valid(*text)) return "it is not UTF-8 text";
  return {};
}

std::optional<UserPreset> load_one(const std::string& dir, const std::string& file, std::vector<std::string>* skipped) {
  // Files not ending in .md, and a file named ".md" alone, are ignored silently rather than listed
  // as skipped.
  if (file.size() <= kSuffix.size() || file.compare(file.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return std::nullopt;
  const std::string name = file.substr(0, file.size() - kSuffix.size());
  auto text = read_small_file(path_join(dir, file), kMaxUserPresetBytes);
  if (const std::string why = refusal(name, text); !why.empty()) {
    if (skipped) skipped->push_back("preset " + display_text(file, 120) + " skipped: " + why);
    return std::nullopt;
  }
  return UserPreset{name, std::move(*text)};
}

} // namespace

bool is_builtin_preset(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kBuiltin = {"default", "concise",  "verbose",
                                                               "code",    "analysis", "writing"};
  for (auto b : kBuiltin)
    if (b == name) return true;
  return false;
}

UserPresets load_user_presets(const std::string& config_dir) {
  UserPresets out;
  const std::string dir = presets_dir(config_dir);
  auto files = list_files(dir);
  if (!files) {
    out.skipped.push_back("presets folder unreadable: " + files.error().message());
    return out;
  }
  for (const auto& file : *files)
    if (auto p = load_one(dir, file, &out.skipped)) out.presets.push_back(std::move(*p));
  return out;
}

std::optional<UserPreset> find_user_preset(const std::string& config_dir, std::string_view name) {
  // A name with a path separator or a leading dot is refused, so the file stays inside the presets
  // folder. A lookup never fills a skipped list.
  if (name.empty() || is_builtin_preset(name) || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.front() == '.')
    return std::nullopt;
  return load_one(presets_dir(config_dir), std::string(name) + std::string(kSuffix), nullptr);
}

} // namespace vl
