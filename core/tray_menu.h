#pragma once
#include <functional>
#include <string>
#include <vector>

namespace vl {

class AppState;

// The tray menu's model; the platform tray renders it and reports ids back.
struct TrayMenuItem {
  enum class Kind { Item, Submenu, Separator } kind = Kind::Item;
  std::string id;    // empty for submenus and separators
  std::string label; // empty for separators
  std::vector<TrayMenuItem> children;
  bool operator==(const TrayMenuItem&) const = default;
};

// "Settings…", "Preset" (Default, Concise, Verbose, Code, then a separator and `own`, the
// user's presets, when there are any), separator, "Quit".
std::vector<TrayMenuItem> build_tray_menu(const std::vector<std::string>& own = {});
// The menu with the user's presets as the configuration folder holds them now; files left
// out are reported on standard error once each time the reasons change.
std::vector<TrayMenuItem> current_tray_menu();

struct TrayActions {
  std::function<void()> show_settings;
  std::function<bool(int)> request_exit; // false when the request cannot be delivered
  std::function<void(int)> exit_now;     // ends the process directly
};

// Menu-event handler (UI thread).
void handle_tray_menu_event(const std::string& id, AppState& state, const TrayActions& actions);
// Pointer events of the icon: a left-button release shows the settings window.
enum class TrayPointer { LeftRelease, Other };
void handle_tray_event(TrayPointer ev, const TrayActions& actions);

} // namespace vl
