// The program around the core on any desktop: start order, requests of later starts, the
// no-tray fallback, quitting on a signal, and the one-instance rule before anything starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/app.h"
#include "core/shell.h"
#include "hotkey/enhance_flow.h"
#include "unit/config_home.h"
#include "unit/hotkey/fakes.h"
#include "unit/keystore/fake_credentials.h"

using namespace vl;
using namespace vl::test;
using Lines = std::vector<std::string>;

namespace {

class FakePages final : public PageHost {
public:
  explicit FakePages(Log& log) : log_(log) {}
  void set_router(const CommandRouter* router) override { routed = router != nullptr; }
  void set_busy_check(std::function<bool()> busy) override { this->busy = std::move(busy); }
  void create_windows() override { log_.add("pages: create windows"); }
  void prepare(WindowLabel label) override { log_.add(std::string("pages: prepare ") + label_name(label)); }
  void emit(std::string_view, const nlohmann::json&) override {}
  bool routed = false;
  std::function<bool()> busy;

private:
  Log& log_;
};

class FakeWindows final : public WindowHost {
public:
  explicit FakeWindows(Log& log) : log_(log) {}
  bool show_settings() override {
    log_.add("windows: show settings");
    return true;
  }
  bool show_overlay() override { return true; }
  bool hide_overlay() override { return true; }
  bool overlay_on_all_workspaces() override { return true; }
  Result<CursorInfo> cursor_and_monitors() override { return Error("no cursor"); }
  Status spawn_detached(const std::vector<std::string>&) override { return {}; }
  bool request_exit(int code) override {
    log_.add("windows: exit " + std::to_string(code));
    return true;
  }

private:
  Log& log_;
};

class FakeTray final : public TrayIcon {
public:
  FakeTray(Log& log, bool present) : log_(log), present_(present) {}
  Status start() override {
    log_.add("tray: start");
    return {};
  }
  bool host_present() const override { return present_; }
  std::string trays_sought() const override { return "no tray host"; }
  void flush() override {}

private:
  Log& log_;
  bool present_;
};

class FakeInstance final : public InstanceChannel {
public:
  explicit FakeInstance(Role role) : role_(role) {}
  Role claim(LaunchRequest) override { return role_; }
  void serve(std::function<void(LaunchRequest)> handler) override { later = std::move(handler); }
  std::function<void(LaunchRequest)> later;

private:
  Role role_;
};

// No request leaves a shell test: every one fails at once.
class NoNetwork final : public HttpTransport {
public:
  void post(HttpRequest, Done done) override {
    HttpOutcome o;
    o.send_error = Error("no network in this test");
    o.kind = TransportKind::Other;
    done(std::move(o));
  }
};

class ShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The core reads its files from the configuration folder: an empty one of the test's own.
    home.emplace("shell");
    desktop.notifier = std::make_unique<FakeNotifier>(log);
    desktop.clipboard = std::make_unique<FakeClipboard>(log);
    desktop.injector = std::make_unique<FakeInjectorFactory>(log);
    desktop.hotkeys = std::make_unique<FakeHotkeyService>(log);
    desktop.credentials = std::make_unique<FakeCredentials>();
  }
  void TearDown() override { home.reset(); }

  Shell& make(LaunchRequest first, bool tray_present = true, InstanceChannel* instance = nullptr) {
    app = std::make_unique<App>(
        Platform{main, tasks, pages, *desktop.hotkeys, windows, clock, desktop, std::make_shared<NoNetwork>()});
    auto make_tray = [this, tray_present](std::vector<TrayMenuItem>, TrayHandlers h) {
      handlers = std::move(h);
      return std::unique_ptr<TrayIcon>(new FakeTray(log, tray_present));
    };
    shell = std::make_unique<Shell>(ShellParts{*app, pages, make_tray, instance}, first);
    return *shell;
  }
  // What the shell asked of the windows, the pages and the tray.
  Lines shell_steps() const { return log.only({"pages:", "windows:", "tray:"}); }

  std::optional<test::ConfigHome> home;
  Log log;
  InlineMain main;
  InlineTasks tasks;
  FakeClock clock{log};
  FakePages pages{log};
  FakeWindows windows{log};
  DesktopServices desktop;
  TrayHandlers handlers;
  std::unique_ptr<App> app;
  std::unique_ptr<Shell> shell;
};

} // namespace

TEST_F(ShellTest, StartBuildsTheWindowsBeforeTheTrayAndAnswersTheFirstRequest) {
  // No key stored: the setup step shows the settings window as well.
  struct Row {
    LaunchRequest first;
    bool tray_present;
    Lines steps;
  };
  const Row rows[] = {
      {LaunchRequest::Start, true, {"pages: create windows", "tray: start", "windows: show settings"}},
      {LaunchRequest::Settings,
       true,
       {"pages: create windows", "tray: start", "windows: show settings", "windows: show settings"}},
      {LaunchRequest::Start,
       false,
       {"pages: create windows", "tray: start", "windows: show settings", "windows: show settings"}},
      {LaunchRequest::Enhance,
       true,
       {"pages: create windows", "tray: start", "windows: show settings", "pages: prepare progress"}},
  };
  for (const Row& row : rows) {
    log.clear();
    Shell& s = make(row.first, row.tray_present);
    ASSERT_TRUE(pages.routed);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(shell_steps(), row.steps) << static_cast<int>(row.first) << " tray " << row.tray_present;
    EXPECT_EQ(pages.busy(), app->flow().running());
  }
}

TEST_F(ShellTest, LaterStartsAndTheTrayMenuReachTheCore) {
  FakeInstance instance(InstanceChannel::Role::Primary);
  Shell& s = make(LaunchRequest::Start, true, &instance);
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(instance.later);
  log.clear();
  instance.later(LaunchRequest::Settings);
  handlers.menu("settings");
  instance.later(LaunchRequest::Quit);
  EXPECT_EQ(shell_steps(), (Lines{"windows: show settings", "windows: show settings", "windows: exit 0"}));
}

TEST_F(ShellTest, AnEnhanceRequestTheDesktopAlreadyStartedIsNotASecondRun) {
  int asked = 0;
  desktop.admit_enhance_request = [&asked] { return ++asked > 1; };
  Shell& s = make(LaunchRequest::Start);
  ASSERT_TRUE(s.start());
  log.clear();
  s.handle(LaunchRequest::Enhance);
  EXPECT_TRUE(shell_steps().empty());
  s.handle(LaunchRequest::Enhance);
  EXPECT_EQ(shell_steps(), (Lines{"pages: prepare progress"}));
}

TEST_F(ShellTest, ASecondQuitSignalEndsAtOnce) {
  Shell& s = make(LaunchRequest::Start);
  ASSERT_TRUE(s.start());
  log.clear();
  EXPECT_FALSE(s.quit_signal());
  EXPECT_EQ(shell_steps(), (Lines{"windows: exit 0"}));
  EXPECT_TRUE(s.quit_signal());
}

TEST(ClaimInstance, OnlyTheFirstInstanceRuns) {
  using Role = InstanceChannel::Role;
  struct Row {
    std::optional<Role> role; // nullopt: no channel
    LaunchRequest request;
    std::optional<int> exit;
    std::string err;
  };
  const Row rows[] = {
      {Role::Forwarded, LaunchRequest::Enhance, 0, ""},        {Role::Forwarded, LaunchRequest::Quit, 0, ""},
      {Role::Primary, LaunchRequest::Quit, 0, kNothingToQuit}, {std::nullopt, LaunchRequest::Quit, 0, kNothingToQuit},
      {Role::Primary, LaunchRequest::Start, std::nullopt, ""}, {Role::Alone, LaunchRequest::Enhance, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    std::optional<FakeInstance> channel;
    if (row.role) channel.emplace(*row.role);
    testing::internal::CaptureStderr();
    EXPECT_EQ(claim_instance(channel ? &*channel : nullptr, row.request), row.exit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err);
  }
}
