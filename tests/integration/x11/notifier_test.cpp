// LibnotifyNotifier: what reaches the notification server (dunst) on the session bus.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/dbus/libnotify_notifier.h"
#include "support.h"

namespace {

using namespace vlt;

// Fields taken from a Notify call's arguments: index 0 is the app name, 3 the summary and 4 the
// body.
struct Sent {
  std::string app, title, body;
};

// Watches Notify calls on the session bus.
class BusMonitor {
public:
  // Runs busctl monitor on the session bus named by DBUS_SESSION_BUS_ADDRESS, filtered to Notify
  // method calls, with stdout captured as one JSON message per line.
  BusMonitor()
      : proc_({"busctl", "--address=" + std::string(g_getenv("DBUS_SESSION_BUS_ADDRESS")), "monitor", "--json=short",
               "--match", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"},
              true) {}

  // Returns the first line that parses as JSON and has a payload. It skips other lines, and
  // returns nullopt at the deadline or when busctl's output ends.
  std::optional<Sent> next(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto line = proc_.read_line(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      auto msg = nlohmann::json::parse(*line, nullptr, false);
      if (msg.is_discarded() || !msg.contains("payload")) continue;
      const auto& data = msg["payload"]["data"];
      return Sent{data[0].get<std::string>(), data[3].get<std::string>(), data[4].get<std::string>()};
    }
    return std::nullopt;
  }

private:
  Child proc_;
};

class NotifierTest : public testing::Test {
protected:
  void SetUp() override {
    notifier_ = on_ui([] { return std::make_unique<vl::LibnotifyNotifier>(); });
    // The monitor only reports what is sent after it has joined the bus.
    bool seen = false;
    // Up to 20 rounds, each sending a probe and then reading messages until 250 ms pass with none.
    // This drains every earlier probe too, so the tests start with an empty stream.
    for (int i = 0; i < 20 && !seen; ++i) {
      notifier_->notify("probe", "probe");
      while (auto s = monitor_.next(250ms)) seen = seen || s->title == "probe";
    }
    ASSERT_TRUE(seen) << "busctl monitor saw nothing";
  }

  BusMonitor monitor_;
  std::unique_ptr<vl::LibnotifyNotifier> notifier_;
};

TEST_F(NotifierTest, TitleAndEscapedBodyReachTheServerFromAnyThread) {
  // Sent from the test thread; the next one is sent from the UI thread.
  notifier_->notify("Veltrik — error", "a <b> & c");
  on_ui([&] { notifier_->notify("Veltrik", "Select text first, then press your hotkey."); });

  auto first = monitor_.next(3s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->app, "Veltrik");
  EXPECT_EQ(first->title, "Veltrik — error");
  // The body's markup characters arrive escaped as entities, while the title arrives unchanged.
  EXPECT_EQ(first->body, "a &lt;b&gt; &amp; c");

  auto second = monitor_.next(3s);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->title, "Veltrik");
  EXPECT_EQ(second->body, "Select text first, then press your hotkey.");
}

} // namespace
