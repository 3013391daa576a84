#pragma once
// A user and a system folder for service.conf, in a temporary folder of their own.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine/service_config.h"
#include "unit/config_home.h"

namespace vl::test {

struct ServiceConfigDirs {
  std::filesystem::path root;
  ServiceConfigDirs() : root(make_temp_dir("service-conf")) {
    std::filesystem::create_directories(root / "user");
    std::filesystem::create_directories(root / "system");
  }
  ~ServiceConfigDirs() { std::filesystem::remove_all(root); }
  void write(const char* dir, const std::string& text) { std::ofstream(root / dir / "service.conf") << text; }
  std::optional<ServiceConfig> load() {
    return load_service_config((root / "user").string(), (root / "system").string());
  }
};

} // namespace vl::test
