#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "hotkey/key_chord.h"
#include "platform/linux/logic/key_names.h"
#include "platform/linux/logic/portal_keys.h"
#include "unit/hotkey/fakes.h"

namespace vl {
namespace {

using Lines = std::vector<std::string>;

// The portal as the logic sees it: requests are logged and kept until the test answers them.
class FakeRemoteDesktop final : public RemoteDesktopPort {
public:
  explicit FakeRemoteDesktop(test::Log& log, uint32_t version) : log_(log), version_(version) {}
  uint32_t version() const override { return version_; }
  void start_session(const RemoteDesktopRequest& r, std::function<void(RemoteDesktopStart)> done) override {
    log_.add(std::string("portal: start") + (r.persist ? " persist" : "") +
             (r.restore_token ? " token=" + *r.restore_token : ""));
    pending_ = std::move(done);
  }
  void close_session() override { log_.add("portal: close"); }
  void on_session_closed(std::function<void()> handler) override { closed_ = std::move(handler); }
  void keysym(uint32_t sym, bool press) override {
    log_.add("keysym: " + std::to_string(sym) + (press ? " down" : " up"));
  }
  std::optional<uint32_t> keysym_of(char32_t ch) const override { return static_cast<uint32_t>(ch); }
  std::optional<uint32_t> keysym_named(const std::string& name) const override {
    static const std::map<std::string, uint32_t> syms = {
        {"Control_L", 0xffe3}, {"Shift_L", 0xffe1}, {"Alt_L", 0xffe9}, {"Insert", 0xff63}};
    if (auto it = syms.find(name); it != syms.end()) return it->second;
    return 0xfff0; // any other modifier
  }

  bool asked() const { return static_cast<bool>(pending_); }
  void answer(PortalAnswer a, bool keyboard = true, std::optional<std::string> token = std::nullopt) {
    RemoteDesktopStart s;
    s.answer = a;
    s.keyboard = keyboard;
    s.restore_token = std::move(token);
    std::exchange(pending_, {})(s);
  }
  void end_session() { closed_(); }

private:
  test::Log& log_;
  uint32_t version_;
  std::function<void(RemoteDesktopStart)> pending_;
  std::function<void()> closed_;
};

class MemoryTokens final : public TokenStore {
public:
  explicit MemoryTokens(test::Log& log) : log_(log) {}
  std::optional<std::string> token;
  std::optional<std::string> load() override { return token; }
  Status save(const std::string& t) override {
    log_.add("token: save " + t);
    token = t;
    return {};
  }
  void drop() override {
    if (token) log_.add("token: drop");
    token.reset();
  }

private:
  test::Log& log_;
};

struct Keys {
  explicit Keys(uint32_t version) : port(log, version) {}
  test::Log log;
  FakeRemoteDesktop port;
  MemoryTokens tokens{log};
  PortalKeys keys{port, tokens, [this](std::string_view l) { log.add("diag: " + std::string(l)); }};
  Lines calls() { return log.only({"portal:", "token:"}); }
};

TEST(PortalKeys, TheRestoreTokenIsUsedOnlyWhereThePortalCanRestore) {
  struct Case {
    uint32_t version;
    Lines calls; // a token saved earlier, the approval returning "new"
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      // Debian 12's front end: the token would be dropped on the way; none is kept.
      {1, {"token: drop", "portal: start"}, std::nullopt},
      {2, {"portal: start persist token=old", "token: save new"}, "new"},
  };
  for (const Case& c : cases) {
    Keys k(c.version);
    k.tokens.token = "old";
    k.keys.ask();
    k.port.answer(PortalAnswer::Granted, true, "new");
    EXPECT_EQ(k.calls(), c.calls) << "version " << c.version;
    EXPECT_EQ(k.tokens.token, c.kept) << "version " << c.version;
    EXPECT_TRUE(k.keys.ready().ok());
  }
}

TEST(PortalKeys, AnApprovalWithoutATokenLeavesNoneSaved) {
  Keys k(2);
  k.tokens.token = "old";
  k.keys.ask();
  k.port.answer(PortalAnswer::Granted, true, std::nullopt);
  EXPECT_EQ(k.calls(), (Lines{"portal: start persist token=old", "token: drop"}));
  EXPECT_TRUE(k.keys.ready().ok());
}

TEST(PortalKeys, ARejectedTokenIsDroppedAndANewApprovalAsked) {
  for (PortalAnswer refusal : {PortalAnswer::Failed, PortalAnswer::Denied}) {
    Keys k(2);
    k.tokens.token = "stale";
    k.keys.ask();
    k.port.answer(refusal);
    EXPECT_EQ(k.keys.ready().error().message(), kKeysAsking);
    k.port.answer(PortalAnswer::Granted, true, "fresh");
    EXPECT_EQ(k.calls(), (Lines{"portal: start persist token=stale", "token: drop", "portal: start persist",
                                "token: save fresh"}));
    EXPECT_TRUE(k.keys.ready().ok());
  }
}

TEST(PortalKeys, ADeclinedApprovalTellsWhyAndTheNextPressAsksAgain) {
  Keys k(1);
  k.keys.ask();
  EXPECT_EQ(k.keys.ready().error().message(), kKeysAsking); // the dialog is still open
  k.port.answer(PortalAnswer::Denied);
  EXPECT_FALSE(k.port.asked());
  EXPECT_EQ(k.keys.ready().error().message(), kKeysDenied);
  EXPECT_TRUE(k.port.asked()); // that press asked again
  k.port.answer(PortalAnswer::Granted);
  EXPECT_TRUE(k.keys.ready().ok());
  EXPECT_EQ(k.calls(), (Lines{"portal: start", "portal: start"}));
}

TEST(PortalKeys, ASessionWithoutTheKeyboardIsClosedAndCountsAsFailed) {
  Keys k(1);
  k.keys.ask();
  k.port.answer(PortalAnswer::Granted, false);
  EXPECT_EQ(k.calls(), (Lines{"portal: start", "portal: close"}));
  EXPECT_EQ(k.keys.ready().error().message(), kKeysFailed);
}

TEST(PortalKeys, AnEndedSessionFailsTheKeysAndTheNextPressAsksAgain) {
  Keys k(1);
  k.keys.ask();
  k.port.answer(PortalAnswer::Granted);
  auto injector = k.keys.create();
  ASSERT_TRUE(injector->modifier(ModifierKey::Control, true).ok());
  k.port.end_session();
  EXPECT_EQ(injector->character(U'c', true).error().message(), kKeysEnded);
  injector.reset(); // nothing to release into a session that is gone
  EXPECT_EQ(k.keys.ready().error().message(), kKeysEnded);
  EXPECT_TRUE(k.port.asked());
  EXPECT_EQ(k.log.only({"keysym:"}), (Lines{"keysym: 65507 down"}));
}

TEST(PortalKeys, AChordBecomesKeysymsInOrderAndTheInjectorReleasesWhatItHolds) {
  Keys k(1);
  k.keys.ask();
  k.port.answer(PortalAnswer::Granted);
  test::InlineMain main;
  ASSERT_TRUE(send_key_chord(main, k.keys, Chord::Paste, *parse_key_chord("shift+Insert")).ok());
  // Releases of keys never pressed here are not sent: they would reach the desktop as stray events.
  EXPECT_EQ(k.log.only({"keysym:"}),
            (Lines{"keysym: 65505 down", "keysym: 65379 down", "keysym: 65379 up", "keysym: 65505 up"}));
  k.log.clear();
  {
    auto injector = k.keys.create();
    ASSERT_TRUE(injector->modifier(ModifierKey::Control, true).ok());
    ASSERT_TRUE(injector->character(U'c', true).ok());
  }
  Lines released = k.log.only({"keysym:"});
  std::sort(released.begin() + 2, released.end());
  EXPECT_EQ(released, (Lines{"keysym: 65507 down", "keysym: 99 down", "keysym: 65507 up", "keysym: 99 up"}));
}

TEST(PortalKeys, TheTokenFileIsPrivateAndReplacedWhole) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vl-token-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const std::string path = (dir / "settings" / "remote-desktop.token").string();
  FileTokenStore store([path] { return path; });
  EXPECT_EQ(store.load(), std::nullopt);
  ASSERT_TRUE(store.save("first").ok());
  ASSERT_TRUE(store.save("second").ok());
  EXPECT_EQ(store.load(), "second");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "settings").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "settings"), {}), 1); // no temporary left
  store.drop();
  EXPECT_EQ(store.load(), std::nullopt);
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vl

TEST(KeyNames, TheRunsNamedKeysBecomeKeysymNames) {
  const std::pair<const char*, const char*> cases[] = {{"Enter", "Return"},        {"Space", "space"},
                                                       {"Backspace", "BackSpace"}, {"Insert", "Insert"},
                                                       {"Delete", "Delete"},       {"Tab", "Tab"}};
  for (const auto& [ours, keysym] : cases) EXPECT_EQ(vl::keysym_name_of(ours), keysym) << ours;
}
