/*
 * Flattens the TrayMenuItem tree into nodes_, a vector whose index is the dbusmenu id: node 0 is a
 * synthetic root, and add() numbers entries depth first, each parent before its children. Children
 * are stored as ids, so layout() recurses through them, and properties() builds each a{sv} from
 * property(), which decides per kind what an entry reports.
 */
#include "platform/linux/dbus/dbusmenu_model.h"

#include <algorithm>

namespace vl::linux_shell {

DbusMenuModel::DbusMenuModel(const std::vector<TrayMenuItem>& items) {
  nodes_.push_back(Node{TrayMenuItem::Kind::Submenu, true, {}, {}, {}});
  for (const auto& item : items) {
    const int id = add(item);
    nodes_[0].children.push_back(id);
  }
}

int DbusMenuModel::add(const TrayMenuItem& item) {
  // Items A (children A1, A2) then B get A=1, A1=2, A2=3, B=4, and the root's children are [1, 4].
  const int id = static_cast<int>(nodes_.size());
  nodes_.push_back(Node{item.kind, false, item.id, item.label, {}});
  for (const auto& child : item.children) {
    const int c = add(child);
    // Indexed again after the recursive call, because the push_back calls inside it can reallocate
    // nodes_.
    nodes_[id].children.push_back(c);
  }
  return id;
}

const std::string* DbusMenuModel::item_id(int id) const {
  if (!exists(id)) return nullptr;
  const Node& n = nodes_[id];
  if (n.root || n.kind != TrayMenuItem::Kind::Item || n.id.empty()) return nullptr;
  return &n.id;
}

GVariant* DbusMenuModel::property(int id, const std::string& name) const {
  if (!exists(id)) return nullptr;
  const Node& n = nodes_[id];
  const bool separator = n.kind == TrayMenuItem::Kind::Separator;
  // Only the root and submenus report children-display. The root reports nothing else, and
  // separators report a type but no label.
  if (name == "children-display" && (n.root || n.kind == TrayMenuItem::Kind::Submenu))
    return g_variant_new_string("submenu");
  if (n.root) return nullptr;
  if (name == "type" && separator) return g_variant_new_string("separator");
  if (name == "label" && !separator) return g_variant_new_string(n.label.c_str());
  if (name == "enabled" || name == "visible") return g_variant_new_boolean(TRUE);
  return nullptr;
}

GVariant* DbusMenuModel::properties(int id, const std::vector<std::string>& names) const {
  static const char* const kAll[] = {"type", "label", "enabled", "visible", "children-display"};
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  for (const char* name : kAll) {
    // An empty filter keeps all five names. Requested names outside kAll never appear.
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
    if (GVariant* v = property(id, name)) g_variant_builder_add(&b, "{sv}", name, v);
  }
  return g_variant_builder_end(&b);
}

GVariant* DbusMenuModel::layout(int parent, int depth, const std::vector<std::string>& names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth 0 lists no children. A depth of 1 lists direct children with depth 0, while -1 stays -1
  // all the way down.
  if (depth != 0)
    for (int c : nodes_[parent].children)
      g_variant_builder_add(&children, "v", layout(c, depth < 0 ? -1 : depth - 1, names));
  return g_variant_new("(i@a{sv}av)", parent, properties(parent, names), &children);
}

} // namespace vl::linux_shell
