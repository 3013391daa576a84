#include <gtest/gtest.h>

#include "core/app_state.h"
#include "core/cursor_bounds.h"
#include "core/tray_menu.h"

using namespace vl;

TEST(TrayMenu, LayoutIdsAndLabels) {
  const auto menu = build_tray_menu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].id, "settings");
  EXPECT_EQ(menu[0].label, "Settings\u2026");
  EXPECT_EQ(menu[1].kind, TrayMenuItem::Kind::Submenu);
  EXPECT_EQ(menu[1].label, "Preset");
  std::vector<std::pair<std::string, std::string>> presets;
  for (const auto& c : menu[1].children) presets.emplace_back(c.id, c.label);
  EXPECT_EQ(presets, (std::vector<std::pair<std::string, std::string>>{{"preset_default", "Default"},
                                                                       {"preset_concise", "Concise"},
                                                                       {"preset_verbose", "Verbose"},
                                                                       {"preset_code", "Code"}}));
  EXPECT_EQ(menu[2].kind, TrayMenuItem::Kind::Separator);
  EXPECT_EQ(menu[3].id, "quit");
  EXPECT_EQ(menu[3].label, "Quit");
}

TEST(TrayMenu, OwnPresetsFollowTheBuiltInOnesAndAreChosenByName) {
  const auto menu = build_tray_menu({"bug-report", "Письмо"});
  std::vector<std::pair<std::string, std::string>> presets;
  for (const auto& c : menu[1].children) presets.emplace_back(c.id, c.label);
  EXPECT_EQ(presets, (std::vector<std::pair<std::string, std::string>>{{"preset_default", "Default"},
                                                                       {"preset_concise", "Concise"},
                                                                       {"preset_verbose", "Verbose"},
                                                                       {"preset_code", "Code"},
                                                                       {"", ""},
                                                                       {"preset_bug-report", "bug-report"},
                                                                       {"preset_Письмо", "Письмо"}}));
  EXPECT_EQ(menu[1].children[4].kind, TrayMenuItem::Kind::Separator);
  EXPECT_NE(menu, build_tray_menu()) << "a changed folder is a changed menu";

  AppState state;
  handle_tray_menu_event(menu[1].children[6].id, state, TrayActions{});
  EXPECT_EQ(state.preset(), "Письмо");
}

TEST(TrayMenu, Events) {
  AppState state;
  state.set_preset("default");
  std::vector<std::string> log;
  bool deliverable = true;
  TrayActions actions{[&] { log.push_back("show"); },
                      [&](int code) {
                        log.push_back("exit " + std::to_string(code));
                        return deliverable;
                      },
                      [&](int code) { log.push_back("exit_now " + std::to_string(code)); }};
  struct Case {
    std::string id;
    std::string preset_after;
    std::vector<std::string> log;
  } cases[] = {
      {"preset_code", "code", {}},
      {"preset_concise", "concise", {}},
      {"preset_preset_verbose", "verbose", {}},
      {"preset_", "", {}},
      {"preset", "", {}}, // shorter than the prefix: nothing
      {"unknown", "", {}},
      {"settings", "", {"show"}},
      {"quit", "", {"exit 0"}},
  };
  for (const auto& c : cases) {
    log.clear();
    handle_tray_menu_event(c.id, state, actions);
    EXPECT_EQ(state.preset(), c.preset_after) << c.id;
    EXPECT_EQ(log, c.log) << c.id;
  }
  deliverable = false;
  log.clear();
  handle_tray_menu_event("quit", state, actions);
  EXPECT_EQ(log, (std::vector<std::string>{"exit 0", "exit_now 0"}));

  log.clear();
  handle_tray_event(TrayPointer::Other, actions);
  handle_tray_event(TrayPointer::LeftRelease, actions);
  EXPECT_EQ(log, std::vector<std::string>{"show"});
}

TEST(CursorBounds, TwoMonitorsSecondScaled) {
  CursorInfo info{2000, 100, {{0, 0, 1920, 1080, 1.0}, {1920, 0, 2880, 1620, 1.5}}};
  auto b = choose_cursor_bounds(info);
  ASSERT_TRUE(b.ok());
  EXPECT_DOUBLE_EQ(b->x, 1280);
  EXPECT_DOUBLE_EQ(b->y, 0);
  EXPECT_DOUBLE_EQ(b->width, 1920);
  EXPECT_DOUBLE_EQ(b->height, 1080);
  EXPECT_DOUBLE_EQ(b->scale, 1.5);
  EXPECT_NEAR(b->cursor_x, 1333.333, 0.001);
  EXPECT_NEAR(b->cursor_y, 66.667, 0.001);
}

TEST(CursorBounds, EdgesAndFallbacks) {
  const MonitorInfo left{0, 0, 1920, 1080, 1.0}, right{1920, 0, 1920, 1080, 2.0};
  struct Case {
    double cx, cy;
    std::vector<MonitorInfo> monitors;
    double expect_scale;
  } cases[] = {
      {1920, 10, {left, right}, 2.0}, // the right edge belongs to the monitor on the right
      {1920, 10, {left}, 1.0},        // no monitor to the right: the first one
      {-50, -50, {right, left}, 2.0}, // outside every monitor: the first in the list
      {0, 0, {left, right}, 1.0},
  };
  for (const auto& c : cases) {
    auto b = choose_cursor_bounds({c.cx, c.cy, c.monitors});
    ASSERT_TRUE(b.ok());
    EXPECT_DOUBLE_EQ(b->scale, c.expect_scale) << c.cx;
  }
  EXPECT_EQ(choose_cursor_bounds({1, 1, {}}).error().message(), "no monitors");
}
