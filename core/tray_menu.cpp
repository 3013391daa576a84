/*
 * Builds the tray menu model, with the user's own presets, and maps chosen menu ids and pointer
 * events to TrayActions or AppState. current_tray_menu rereads the configuration folder each time
 * it is asked. A static mutex guards the last reported skip list, so each change in skipped preset
 * files is logged once. Menu ids are the contract between the two: "settings", "quit" and
 * "preset_" followed by the name that handle_tray_menu_event hands to AppState.
 */
#include "core/tray_menu.h"

#include <mutex>

#include "common/diag.h"
#include "common/files.h"
#include "core/app_state.h"
#include "engine/user_presets.h"

namespace vl {

std::vector<TrayMenuItem> build_tray_menu(const std::vector<std::string>& own) {
  using K = TrayMenuItem::Kind;
  TrayMenuItem preset{K::Submenu, "", "Preset", {}};
  preset.children = {{K::Item, "preset_default", "Default", {}},
                     {K::Item, "preset_concise", "Concise", {}},
                     {K::Item, "preset_verbose", "Verbose", {}},
                     {K::Item, "preset_code", "Code", {}}};
  // The separator appears only when there is at least one own preset, so the built-in four stand
  // alone otherwise.
  if (!own.empty()) preset.children.push_back({K::Separator, "", "", {}});
  for (const auto& name : own) preset.children.push_back({K::Item, "preset_" + name, name, {}});
  return {
      {K::Item, "settings", "Settings\u2026", {}}, preset, {K::Separator, "", "", {}}, {K::Item, "quit", "Quit", {}}};
}

std::vector<TrayMenuItem> current_tray_menu() {
  const auto dir = config_dir();
  // Without a configuration folder the menu has only the built-in presets.
  if (!dir) return build_tray_menu();
  UserPresets found = load_user_presets(*dir);
  static std::mutex m;
  static std::vector<std::string> reported;
  {
    std::lock_guard l(m);
    // Skip reasons are logged only when the list differs from the last one logged: opening the
    // menu twice with the same bad file prints its line once.
    if (found.skipped != reported) {
      for (const auto& line : found.skipped) diag("[presets] " + line);
      reported = found.skipped;
    }
  }
  std::vector<std::string> names;
  for (auto& p : found.presets) names.push_back(std::move(p.name));
  return build_tray_menu(names);
}

void handle_tray_menu_event(const std::string& id, AppState& state, const TrayActions& actions) {
  if (id == "quit") {
    // A missing request_exit, or one that reports it could not deliver, falls back to exit_now; if
    // neither exists, nothing happens.
    if (!actions.request_exit || !actions.request_exit(0)) {
      if (actions.exit_now) actions.exit_now(0);
    }
    return;
  }
  if (id == "settings") {
    if (actions.show_settings) actions.show_settings();
    return;
  }
  static constexpr std::string_view kPrefix = "preset_";
  if (id.size() >= kPrefix.size() && id.compare(0, kPrefix.size(), kPrefix) == 0) {
    std::string_view name = id;
    while (name.substr(0, kPrefix.size()) == kPrefix) name.remove_prefix(kPrefix.size());
    state.set_preset(std::string(name));
  }
}

void handle_tray_event(TrayPointer ev, const TrayActions& actions) {
  if (ev == TrayPointer::LeftRelease && actions.show_settings) actions.show_settings();
}

} // namespace vl
