// The GTK shell's pure pieces: the dbusmenu numbering, the asset table, the web processes'
// mappings and the press hook.
#include <gtest/gtest.h>

#include "platform/linux/dbus/dbusmenu_model.h"
#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/engine_pages.h"
#include "platform/linux/gtk/warm_on_press.h"

namespace vl::linux_shell {
namespace {

// Four top-level entries, one a submenu of two items. With the root as id 0, depth-first numbering
// gives open 1, More 2, more_a 3, more_b 4, separator 5 and quit 6.
std::vector<TrayMenuItem> fixture_menu() {
  using K = TrayMenuItem::Kind;
  return {
      {K::Item, "open", "Open", {}},
      {K::Submenu, "", "More", {{K::Item, "more_a", "A", {}}, {K::Item, "more_b", "B", {}}}},
      {K::Separator, "", "", {}},
      {K::Item, "quit", "Quit", {}},
  };
}

TEST(DbusMenu, NumbersEntriesDepthFirstAndMapsClicksToItemIds) {
  DbusMenuModel m(fixture_menu());
  // Ids 0 (the root), 2 (the submenu) and 5 (the separator) have no item id, so only plain items
  // map to a click.
  const char* expected[] = {nullptr, "open", nullptr, "more_a", "more_b", nullptr, "quit"};
  for (int id = 0; id < 7; ++id) {
    const std::string* item = m.item_id(id);
    if (expected[id]) {
      ASSERT_NE(item, nullptr) << id;
      EXPECT_EQ(*item, expected[id]);
    } else {
      EXPECT_EQ(item, nullptr) << id;
    }
  }
  // 7 is one past the last numbered entry, and -1 is below the root.
  EXPECT_FALSE(m.exists(7));
  EXPECT_FALSE(m.exists(-1));
  EXPECT_EQ(m.item_id(99), nullptr);
}

// Sinking and then unreffing frees a floating result and leaves a non-floating one's count as it
// was. FALSE prints without type annotations.
std::string print(GVariant* v) {
  g_variant_ref_sink(v);
  gchar* s = g_variant_print(v, FALSE);
  std::string out = s;
  g_free(s);
  g_variant_unref(v);
  return out;
}

TEST(DbusMenu, LayoutCarriesLabelsSubmenusAndSeparators) {
  DbusMenuModel m(fixture_menu());
  // Only the requested properties an entry actually has appear: 'type' is absent for plain items,
  // and the leaves A and B show just their label and an empty, explicitly typed child array.
  EXPECT_EQ(print(m.layout(2, -1, {"label", "type", "children-display"})),
            "(2, {'label': <'More'>, 'children-display': <'submenu'>}, "
            "[<(3, {'label': <'A'>}, @av [])>, <(4, {'label': <'B'>}, @av [])>])");
  // An empty property list returns all of the separator's properties, with enabled and visible
  // included.
  EXPECT_EQ(print(m.properties(5, {})), "{'type': <'separator'>, 'enabled': <true>, 'visible': <true>}");
  // Depth 0: the entry alone; depth 1: its children without theirs.
  EXPECT_EQ(print(m.layout(0, 0, {"label"})), "(0, {}, [])");
  const std::string one_level = print(m.layout(0, 1, {"label"}));
  EXPECT_NE(one_level.find("'More'"), std::string::npos);
  EXPECT_EQ(one_level.find("'A'"), std::string::npos);
  // A property the entry does not set gives nullptr rather than an empty value.
  EXPECT_EQ(m.property(1, "toggle-type"), nullptr);
}

TEST(Assets, ServesTheTableAndTypesByExtension) {
  ASSERT_NE(find_page_asset("/index.html"), nullptr);
  EXPECT_NE(find_page_asset("/index.html")->find("<html"), std::string_view::npos);
  EXPECT_EQ(find_page_asset("/missing.html"), nullptr);
  // Lookups need the leading slash; the same name without it is not found.
  EXPECT_EQ(find_page_asset("index.html"), nullptr);
  // The type follows the extension alone, so a nested directory changes nothing. A path with no
  // extension falls back to application/octet-stream, and text types carry charset=utf-8.
  const std::pair<const char*, const char*> types[] = {
      {"/a.html", "text/html; charset=utf-8"},
      {"/js/a.js", "text/javascript; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/a.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : types) EXPECT_STREQ(page_mime_type(path), type) << path;
}

TEST(WarmOnPress, CallsTheHookAfterTheHandlerOnKeyDownOnly) {
  // Keeps the handler the wrapper registers, so the test can fire presses directly, and counts
  // unregistrations.
  struct Recorder final : HotkeyService {
    HotkeyHandler handler;
    int unregistered = 0;
    Status register_hotkey(const ParsedBinding&, HotkeyHandler h) override {
      handler = std::move(h);
      return {};
    }
    Status unregister_hotkey(const ParsedBinding&) override {
      ++unregistered;
      return {};
    }
  } inner;
  std::vector<std::string> seen;
  WarmOnPress service(inner, [&] { seen.push_back("warm"); });
  ASSERT_TRUE(service.register_hotkey(
      ParsedBinding{}, [&](HotkeyState s) { seen.push_back(s == HotkeyState::Pressed ? "down" : "up"); }));
  inner.handler(HotkeyState::Pressed);
  inner.handler(HotkeyState::Released);
  // The hook ran once, after the handler saw the press, and not at all on release.
  EXPECT_EQ(seen, (std::vector<std::string>{"down", "warm", "up"}));
  ASSERT_TRUE(service.unregister_hotkey(ParsedBinding{}));
  // Unregistering reaches the inner service exactly once.
  EXPECT_EQ(inner.unregistered, 1);
}

TEST(EnginePages, OnlyUnchangedReadOnlyMappingsOfTheNamedLibrariesAreDropped) {
  // An smaps-style listing: each mapping line is followed by its fields, here only Anonymous (and
  // Rss for the first).
  const std::string smaps = R"(7f0000000000-7f0000001000 r--p 00000000 08:01 11   /usr/lib/libLLVM-15.so.1
Rss:                   4 kB
Anonymous:             0 kB
7f0000001000-7f0000009000 r-xp 00001000 08:01 11   /usr/lib/libLLVM-15.so.1
Anonymous:             0 kB
7f0000009000-7f000000a000 r--p 00009000 08:01 11   /usr/lib/libLLVM-15.so.1
Anonymous:             4 kB
7f000000a000-7f000000b000 rw-p 0000a000 08:01 11   /usr/lib/libLLVM-15.so.1
Anonymous:             0 kB
7f000000b000-7f000000c000 r-xp 00000000 08:01 12   /usr/lib/libc.so.6
Anonymous:             0 kB
7f000000c000-7f000000d000 r-xs 00000000 08:01 13   /usr/lib/dri/shared_dri.so
Anonymous:             0 kB
7f000000d000-7f000000e000 r-xp 00000000 00:00 0
Anonymous:             0 kB
7f000000e000-7f000000f000 r-xp 00000000 08:01 14   /usr/lib/dri/swrast_dri.so (deleted)
Anonymous:             0 kB
)";
  // Kept: private, non-writable mappings of a library whose path contains a given fragment and
  // whose Anonymous size is 0 kB. A "(deleted)" suffix still matches "/dri/".
  const auto got = droppable_ranges(smaps, {"libLLVM", "/dri/"});
  const std::vector<MappedRange> want = {
      {0x7f0000000000, 0x7f0000001000}, // read-only, unchanged
      {0x7f0000001000, 0x7f0000009000}, // code
      // not: relocated (Anonymous > 0), writable, another library, shared, anonymous memory
      {0x7f000000e000, 0x7f000000f000},
  };
  EXPECT_EQ(got, want);
  // Text with no mapping header yields nothing, even when an Anonymous line follows.
  EXPECT_TRUE(droppable_ranges("garbage\nAnonymous: 0 kB\n", {"libLLVM"}).empty());
}

} // namespace
} // namespace vl::linux_shell
