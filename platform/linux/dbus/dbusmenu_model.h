#pragma once
// The tray menu model numbered for com.canonical.dbusmenu: id 0 is the root, then
// every entry in display order, depth first.
#include <string>
#include <vector>

#include <glib.h>

#include "core/tray_menu.h"

namespace vl::linux_shell {

class DbusMenuModel {
public:
  explicit DbusMenuModel(const std::vector<TrayMenuItem>& items);

  bool exists(int id) const { return id >= 0 && id < static_cast<int>(nodes_.size()); }
  // The menu item id ("settings", "preset_code", …) behind a clickable entry; nullptr for
  // the root, submenus, separators and unknown ids.
  const std::string* item_id(int id) const;

  // GetLayout's (ia{sv}av) for `parent` down `depth` levels (-1: all). `names` filters
  // the properties (none: all). Floating reference. `parent` must exist.
  GVariant* layout(int parent, int depth, const std::vector<std::string>& names) const;
  // One entry's properties, a{sv}. Floating reference.
  GVariant* properties(int id, const std::vector<std::string>& names) const;
  // One property, or nullptr when the entry does not have it.
  GVariant* property(int id, const std::string& name) const;

private:
  struct Node {
    TrayMenuItem::Kind kind = TrayMenuItem::Kind::Item;
    bool root = false;
    std::string id, label;
    std::vector<int> children;
  };
  int add(const TrayMenuItem& item);
  std::vector<Node> nodes_;
};

} // namespace vl::linux_shell
