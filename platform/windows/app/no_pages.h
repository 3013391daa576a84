#pragma once
// The page host without the WebView2 Runtime: no window, no page; events have no one to reach
// and are dropped.
#include "core/shell_ports.h"

namespace vl::win {

class NoPageHost final : public PageHost {
public:
  void emit(std::string_view, const nlohmann::json&) override {}
  void set_router(const CommandRouter*) override {}
  void set_busy_check(std::function<bool()>) override {}
  void create_windows() override {}
  void prepare(WindowLabel) override {}
};

} // namespace vl::win
