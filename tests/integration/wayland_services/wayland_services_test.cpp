// The Wayland services inside a headless sway (tests/harness/sway-session.sh): what other
// clients see of our clipboard and keys, and what we see of theirs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hotkey/clipboard_contents.h"
#include "platform/linux/wayland/wayland_session.h"

namespace vl {
namespace {

using namespace std::chrono;

// Runs cmd through the shell and returns all it wrote to stdout. The exit status is ignored and a
// failed popen gives an empty string, so tests compare output only.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// Polls f every 10 ms until it holds or limit (5 s by default) has passed, then tries once more,
// so a condition that becomes true right at the deadline still counts.
template <class F> bool eventually(F f, milliseconds limit = milliseconds(5000)) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return f();
}

// Path of a named file in the directory given by VL_SESSION_DIR, where files the tests check for
// appear.
std::string session_file(const char* name) { return std::string(std::getenv("VL_SESSION_DIR")) + "/" + name; }
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class WaylandServices : public ::testing::Test {
protected:
  // One set of services, with no globals hidden, is opened for the whole suite and shared by every
  // test. Tests that need a second client open their own.
  static void SetUpTestSuite() { w_ = new wayland::WaylandServices(wayland::open_wayland_services({})); }
  static void TearDownTestSuite() { delete w_; }
  void SetUp() override {
    ASSERT_NE(w_->connection, nullptr);
    ASSERT_NE(w_->clipboard, nullptr);
  }
  Clipboard& clipboard() { return *w_->clipboard; }
  static wayland::WaylandServices* w_;
};
wayland::WaylandServices* WaylandServices::w_ = nullptr;

TEST_F(WaylandServices, SwayOffersEveryPath) {
  EXPECT_EQ(describe_wayland(w_->paths),
            "linux wayland wlroots keys=virtual-keyboard clipboard=data-control focus=toplevel");
}

TEST_F(WaylandServices, HiddenGlobalIsNeverUsed) {
  // Listing a global hides it from the services. Without the virtual keyboard manager, no injector
  // is made and the keys path is None.
  auto hidden = wayland::open_wayland_services({"zwp_virtual_keyboard_manager_v1"});
  EXPECT_EQ(hidden.injector, nullptr);
  EXPECT_EQ(hidden.paths.keys, WaylandPaths::Keys::None);
}

TEST_F(WaylandServices, TextWrittenIsReadByOthersAndTheirCopyIsCounted) {
  // The check mark proves non-ASCII UTF-8 survives, and both text/plain and UTF8_STRING must serve
  // the same text.
  ASSERT_TRUE(clipboard().write_text("veltrik ✓").ok());
  EXPECT_EQ(sh("wl-paste -n -t text/plain"), "veltrik ✓");
  EXPECT_EQ(sh("wl-paste -n -t UTF8_STRING"), "veltrik ✓");
  // foreign_takes counts clipboard changes made by other clients. The change arrives
  // asynchronously, hence the eventually before reading back.
  const uint64_t before = clipboard().foreign_takes();
  sh("wl-copy 'from another client'");
  ASSERT_TRUE(eventually([&] { return clipboard().foreign_takes() > before; }));
  auto text = clipboard().read_text();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "from another client");
}

TEST_F(WaylandServices, MarkerOffersNoTextAndCarriesThePasswordManagerHint) {
  ASSERT_TRUE(clipboard().write_secret_text("__VL_SENTINEL_a3f9c2e4__").ok());
  // The marker offers only its private type and the password manager hint, with no text type, so
  // wl-paste lists exactly these two and read_text fails.
  EXPECT_EQ(sh("wl-paste --list-types"), "application/x-veltrik-marker\nx-kde-passwordManagerHint\n");
  EXPECT_EQ(sh("wl-paste -t x-kde-passwordManagerHint"), "secret");
  EXPECT_FALSE(clipboard().read_text().ok());
}

TEST_F(WaylandServices, EveryFormatRoundTripsAndAReadSeesTheLatestWrite) {
  // UTF8_STRING has no bytes of its own and names text/plain;charset=utf-8 as alias_of, so pasting
  // it yields "plain". The private target holds a NUL and 0xff to check that binary bytes pass
  // unchanged.
  const ClipboardContents many{{"text/plain;charset=utf-8", "plain"},
                               {"UTF8_STRING", {}, "text/plain;charset=utf-8"},
                               {"text/html", "<b>html</b>"},
                               {"application/x-private", std::string("\0\1\2\377", 4)}};
  ASSERT_TRUE(offer_clipboard_contents(clipboard(), many).ok());
  // Read back with a 1 MiB limit; order, names, bytes and aliases must all match what was offered.
  auto back = read_clipboard_contents(clipboard(), 1 << 20);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), many.size());
  for (size_t i = 0; i < many.size(); ++i) {
    EXPECT_EQ((*back)[i].name, many[i].name);
    EXPECT_EQ((*back)[i].bytes, many[i].bytes) << many[i].name;
    EXPECT_EQ((*back)[i].alias_of, many[i].alias_of) << many[i].name;
  }
  EXPECT_EQ(sh("wl-paste -n -t UTF8_STRING"), "plain");
  // od prints the bytes as hex and tr strips spaces and newlines, giving "000102ff" for the four
  // bytes.
  EXPECT_EQ(sh("wl-paste -t application/x-private | od -An -tx1 | tr -d ' \\n'"), "000102ff");
}

TEST_F(WaylandServices, ImageAndClear) {
  // ImageMagick's convert makes a 5x3 red PNG, and the paste must return exactly those bytes.
  const std::string png = sh("convert -size 5x3 xc:red png:-");
  ASSERT_TRUE(clipboard().write_image({5, 3, png}).ok());
  EXPECT_EQ(sh("wl-paste -t image/png"), png);
  auto image = clipboard().read_image();
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 5u);
  EXPECT_EQ(image->height, 3u);
  ASSERT_TRUE(clipboard().clear().ok());
  // After clear no types are listed; wl-paste's message about an empty clipboard is sent to
  // /dev/null.
  EXPECT_EQ(sh("wl-paste --list-types 2>/dev/null"), "");
}

TEST_F(WaylandServices, PrimarySelection) {
  ASSERT_TRUE(clipboard().write_selection_text("highlighted").ok());
  // write_selection_text sets the primary selection, which wl-paste reads with -p.
  EXPECT_EQ(sh("wl-paste -p -n"), "highlighted");
}

// Another keyboard (the user's) still holds Ctrl+Alt while ours types Ctrl+Shift+F12: sway
// sees only our keyboard's modifiers, so the plain chord's binding fires, not the merged one.
TEST_F(WaylandServices, KeysHeldOnAnotherKeyboardDoNotMixIn) {
  ASSERT_NE(w_->injector, nullptr);
  // A second services instance stands in for the user's keyboard: a separate injector on the same
  // seat.
  auto user = wayland::open_wayland_services({});
  ASSERT_NE(user.injector, nullptr);
  auto held = user.injector->create();
  ASSERT_TRUE(held->modifier(ModifierKey::Control, true).ok());
  ASSERT_TRUE(held->modifier(ModifierKey::Alt, true).ok());
  {
    auto keys = w_->injector->create();
    ASSERT_TRUE(keys->modifier(ModifierKey::Control, true).ok());
    ASSERT_TRUE(keys->modifier(ModifierKey::Shift, true).ok());
    ASSERT_TRUE(keys->named_key("F12", true).ok());
    ASSERT_TRUE(keys->named_key("F12", false).ok());
  } // releases Control and Shift
  // Waits for either marker file, so a wrong binding shows up at once rather than as a timeout.
  ASSERT_TRUE(eventually([] { return exists(session_file("chord-plain")) || exists(session_file("chord-merged")); }));
  EXPECT_TRUE(exists(session_file("chord-plain")));
  EXPECT_FALSE(exists(session_file("chord-merged")));
  // A name with no keysym must be reported as an error, not sent.
  EXPECT_FALSE(w_->injector->create()->named_key("NoSuchKey", true).ok());
}

TEST_F(WaylandServices, ActiveToplevelIsNamedByItsAppId) {
  ASSERT_NE(w_->focus, nullptr);
  const std::string pid_file = session_file("foot.pid");
  // foot starts in the background with its pid saved for the kill below. Focus is polled because
  // the window appears asynchronously.
  sh("foot >/dev/null 2>&1 & echo $! > " + pid_file);
  EXPECT_TRUE(eventually([&] {
    auto f = w_->focus->focused();
    return f.ok() && f->app == "foot" && f->window_class == "foot";
  }));
  sh("kill $(cat " + pid_file + ")");
}

} // namespace
} // namespace vl
