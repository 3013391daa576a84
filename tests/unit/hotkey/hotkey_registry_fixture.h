/*
 * A gtest fixture that builds a HotkeyRegistry over a FakeAppState and a FakeHotkeyService sharing
 * one Log, and records each press state the registry reports. Each test gets its own temporary
 * root, which is removed in TearDown, and save and saved read and write hotkey.txt under it.
 */
#pragma once
// The hotkey registry's fixture: a registry over recording fakes and a configuration folder
// of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hotkey/hotkey_registry.h"
#include "unit/hotkey/fakes.h"

namespace vl {

namespace fs = std::filesystem;
using test::Log;

class HotkeyRegistryTest : public ::testing::Test {
protected:
  static int& counter() {
    static int n = 0;
    return n;
  }
  void SetUp() override {
    // The counter plus a random number keeps successive tests, and separate test processes, from
    // sharing one folder.
    root = (fs::temp_directory_path() /
            ("vl-hotkey-" + std::to_string(++counter()) + "-" + std::to_string(std::random_device{}())))
               .string();
    fs::create_directories(root);
    dir = root + "/config/app.veltrik.desktop.client"; // created on the first save
  }
  void TearDown() override { fs::remove_all(root); }

  HotkeyRegistry make(std::function<std::optional<std::string>()> config = {}) {
    // An empty callback is replaced by one that returns dir.
    if (!config) config = [this] { return std::optional<std::string>(dir); };
    return HotkeyRegistry(
        state, service, [this](HotkeyState s) { presses.push_back(s); }, config);
  }
  // SetUp leaves dir absent, so it is created here before writing.
  void save(const std::string& content) {
    fs::create_directories(dir);
    std::ofstream(dir + "/hotkey.txt", std::ios::binary) << content;
  }
  std::optional<std::string> saved() {
    std::ifstream in(dir + "/hotkey.txt", std::ios::binary);
    // Returns nullopt when no file exists, which keeps it apart from an empty file.
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::optional<std::string> registered() {
    auto b = state.registered_hotkey();
    if (!b) return std::nullopt;
    // For example, a binding with control and alt set and key "KeyP" gives "Control+Alt+KeyP".
    return test::describe(*b);
  }

  std::string root, dir;
  Log log;
  test::FakeAppState state;
  test::FakeHotkeyService service{log};
  std::vector<HotkeyState> presses;
};

} // namespace vl
