#pragma once
// The key store's fixture: a store over fake credentials and a configuration folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fake_credentials.h"
#include "keystore/key_store.h"

namespace vl {

namespace fs = std::filesystem;

class KeyStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vl-ks-" + std::to_string(std::random_device{}()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    dir = (root / "cfg" / "app.veltrik.desktop.client").generic_string();
  }
  void TearDown() override { fs::remove_all(root); }
  KeyStore store(bool with_dir = true) {
    return KeyStore(
        creds,
        [this, with_dir]() -> std::optional<std::string> { return with_dir ? std::optional(dir) : std::nullopt; },
        [this](std::string_view l) { lines.emplace_back(l); });
  }
  void write_file(const std::string& content) {
    fs::create_directories(dir);
    std::ofstream(dir + "/anthropic.key", std::ios::binary) << content;
  }
  fs::path root;
  std::string dir;
  test::FakeCredentials creds;
  std::vector<std::string> lines;
};

} // namespace vl
