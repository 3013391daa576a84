// The page bridge every page host shares: messages, event scripts, navigation, the run catch-up.
#include <gtest/gtest.h>

#include "core/bridge_codec.h"
#include "core/run_replay.h"

namespace vl {
namespace {

using nlohmann::json;

TEST(BridgeMessage, DecodesInvokeAndWindowMessages) {
  auto m = parse_bridge_message(R"({"kind":"invoke","cmd":"set_hotkey","args":{"binding":"x","a":1}})");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->kind, BridgeMessage::Kind::Invoke);
  EXPECT_EQ(m->name, "set_hotkey");
  EXPECT_EQ(m->args.dump(), R"({"binding":"x","a":1})"); // the page's member order is kept

  m = parse_bridge_message(R"({"kind":"window","op":"outer_size"})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->kind, BridgeMessage::Kind::Window);
  EXPECT_EQ(m->args, nlohmann::ordered_json::object());

  m = parse_bridge_message(R"({"kind":"invoke","cmd":"x","args":null})");
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->args.is_object());
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "Malformed bridge message"},
      {"{kind:", "Malformed bridge message"},
      {R"(["invoke"])", "Malformed bridge message"},
      {R"({"cmd":"x"})", "Malformed bridge message: no kind"},
      {R"({"kind":3})", "Malformed bridge message: no kind"},
      {R"({"kind":"shell"})", "Unknown bridge message kind: shell"},
      {R"({"kind":"invoke"})", "Malformed bridge message: no cmd"},
      {R"({"kind":"invoke","cmd":7})", "Malformed bridge message: no cmd"},
      {R"({"kind":"window","cmd":"show"})", "Malformed bridge message: no op"},
      {R"({"kind":"invoke","cmd":"x","args":[1]})", "Malformed bridge message: args must be an object"},
  };
  for (const auto& c : cases) {
    auto m = parse_bridge_message(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_EQ(m.error().message(), c.error) << c.text;
  }
}

TEST(EventScript, EscapesWhatWouldBreakAScriptAndKeepsTheValue) {
  const json payload = {{"text", "a\u2028b\u2029c</script><b>"}, {"n", {1, 2.5, nullptr}}};
  const std::string safe = script_safe_json(payload);
  EXPECT_EQ(safe.find("\u2028"), std::string::npos);
  EXPECT_EQ(safe.find("\u2029"), std::string::npos);
  EXPECT_EQ(safe.find("</"), std::string::npos);
  EXPECT_EQ(json::parse(safe), payload); // \u2028 and <\/ are plain JSON escapes
}

TEST(EventScript, CallsTheDispatcherOnlyWhenThePageHasOne) {
  EXPECT_EQ(event_script("enhance:failed", "No selection </script>"),
            R"(window.__veltrikDispatch && window.__veltrikDispatch("enhance:failed", "No selection <\/script>"))");
  EXPECT_EQ(event_script("enhance:started", nullptr),
            "window.__veltrikDispatch && window.__veltrikDispatch(\"enhance:started\", null)");
}

TEST(EventScript, InvalidUtf8DoesNotThrow) { EXPECT_NO_THROW(script_safe_json(json("bad \xff byte"))); }

TEST(Navigation, StaysInTheProgramAndSendsHttpsToTheBrowser) {
  const struct {
    const char* uri;
    bool new_window;
    NavigationVerdict verdict;
  } cases[] = {
      {"veltrik://app/index.html", false, NavigationVerdict::Allow},
      {"veltrik://app/src/onboarding.html?x#y", false, NavigationVerdict::Allow},
      {"veltrik://app", false, NavigationVerdict::Allow},
      {"veltrik://app/index.html", true, NavigationVerdict::Ignore},
      {"veltrik://apple/index.html", false, NavigationVerdict::Ignore},
      {"veltrik://app.evil/index.html", false, NavigationVerdict::Ignore},
      {"https://veltrik.app/help", false, NavigationVerdict::OpenInBrowser},
      {"https://console.anthropic.com/", true, NavigationVerdict::OpenInBrowser},
      {"https://", true, NavigationVerdict::Ignore},
      {"http://veltrik.app/help", true, NavigationVerdict::Ignore},
      {"file:///etc/passwd", false, NavigationVerdict::Ignore},
      {"javascript:alert(1)", false, NavigationVerdict::Ignore},
      {"about:blank", false, NavigationVerdict::Ignore},
      {"HTTPS://veltrik.app/", false, NavigationVerdict::Ignore},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri, c.new_window), c.verdict) << c.uri;
}

TEST(WindowArgs, AcceptsFiniteNumbersOnly) {
  const auto args = nlohmann::ordered_json::parse(R"({"w":300,"h":40.6,"s":"3","n":null,"big":1e300})");
  EXPECT_EQ(*window_arg(args, "w"), 300);
  EXPECT_EQ(*window_arg(args, "h"), 41);
  for (const char* bad : {"s", "n", "big", "missing"}) EXPECT_FALSE(window_arg(args, bad).ok()) << bad;
}

TEST(RunReplay, APageStartingMidRunGetsTheStartAndTheLatestStage) {
  struct Case {
    const char* what;
    std::vector<std::string> events; // each event's script is its name
    std::vector<std::string> catch_up;
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, {}},
      {"started", {"enhance:started"}, {"enhance:started"}},
      {"latest stage only",
       {"enhance:started", "enhance:progress", "enhance:progress"},
       {"enhance:started", "enhance:progress"}},
      {"ended by done", {"enhance:started", "enhance:progress", "enhance:done"}, {}},
      {"ended by failure", {"enhance:started", "enhance:failed"}, {}},
      {"ended with the text left on the clipboard", {"enhance:started", "enhance:progress", "enhance:copied"}, {}},
      {"a new run starts afresh", {"enhance:started", "enhance:progress", "enhance:started"}, {"enhance:started"}},
      {"a stage without its start", {"enhance:progress"}, {}},
      {"other events are not kept", {"enhance:started", "test:echo"}, {"enhance:started"}},
  };
  for (const auto& c : cases) {
    RunReplay replay;
    for (const auto& e : c.events) replay.record(e, e);
    EXPECT_EQ(replay.catch_up(), c.catch_up) << c.what;
  }
  // The scripts themselves are kept, in order.
  RunReplay replay;
  replay.record("enhance:started", "s");
  replay.record("enhance:progress", "p1");
  replay.record("enhance:progress", "p2");
  EXPECT_EQ(replay.catch_up(), (std::vector<std::string>{"s", "p2"}));
}

} // namespace
} // namespace vl
