#pragma once
// Test support: environment variables, unique temporary folders, and an empty configuration
// folder of the test's own.
#include <cstdlib>
#include <filesystem>
#include <list>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/files.h"

namespace vl::test {

// putenv is the one spelling both C libraries have; it may keep the very string, so every
// one lives as long as the process.
inline void set_env(std::string_view name, std::string_view value) {
  static std::list<std::string> kept;
  kept.push_back(std::string(name) + "=" + std::string(value));
  if (::putenv(kept.back().data()) != 0) throw std::runtime_error("putenv " + std::string(name));
}

// A new, empty folder under the system's temporary folder; `tag` names it for whoever finds
// it left behind.
inline std::filesystem::path make_temp_dir(std::string_view tag) {
  namespace fs = std::filesystem;
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = fs::temp_directory_path() / ("vl-" + std::string(tag) + "-" + std::to_string(rd()));
    if (fs::create_directories(dir)) return dir;
  }
  throw std::runtime_error("no temporary folder for " + std::string(tag));
}

// Gives the test a configuration folder (config_dir()) of its own that does not exist yet.
// Linux reads XDG_CONFIG_HOME, which is moved into a temporary folder. Windows reads the
// roaming known folder, which no environment variable moves: there the folder is the test
// prefix's own (tests run under Wine in a prefix inside the build folder), removed before and
// after.
class ConfigHome {
public:
  explicit ConfigHome(std::string_view tag) : home_(make_temp_dir(tag)) {
    set_env("XDG_CONFIG_HOME", home_.string());
    const auto dir = config_dir();
    if (!dir) throw std::runtime_error("no configuration folder");
    dir_ = *dir;
    std::filesystem::remove_all(dir_);
  }
  ~ConfigHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::remove_all(home_, ec);
  }
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;
  // config_dir(), as the code under test finds it.
  const std::string& dir() const { return dir_; }

private:
  std::filesystem::path home_;
  std::string dir_;
};

} // namespace vl::test
