// GtkClipboardService against other X clients (xclip, a second GTK process).
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "hotkey/clipboard_contents.h"
#include "platform/linux/gtk/gtk_clipboard.h"
#include "support.h"

namespace {

using namespace vlt;

// 64 << 20 is 67108864 bytes (64 MiB), well above every payload these tests offer, so only the
// test that passes its own smaller limit sees targets dropped.
constexpr size_t kSaveLimit = 64u << 20;

// Builds a PNG of random RGB pixels; noise defeats compression, so the 1400x1400 case stays
// several megabytes. The seed depends only on the size, e.g. 32x16 seeds 32*131+16 = 4208, so each
// case produces the same bytes on every run.
std::string png_of_noise(int width, int height) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  std::mt19937 rng(static_cast<unsigned>(width * 131 + height));
  guchar* px = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  // Only the first width*3 bytes of each row are filled; rowstride padding past them is left as
  // allocated.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x) px[y * stride + x] = static_cast<guchar>(rng());
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr);
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// Reads one target of the CLIPBOARD selection through xclip, as an independent X client sees it.
std::string xclip_out(const std::string& target) {
  return run({"xclip", "-selection", "clipboard", "-t", target, "-o"}).out;
}

// Names are sorted so tests compare them regardless of the order the owner offered them.
std::vector<std::string> names_of(const vl::ClipboardContents& c) {
  std::vector<std::string> out;
  for (const auto& t : c) out.push_back(t.name);
  std::sort(out.begin(), out.end());
  return out;
}

// The first target with that name, or nullptr if there is none.
const vl::ClipboardTarget* find(const vl::ClipboardContents& c, const std::string& name) {
  for (const auto& t : c)
    if (t.name == name) return &t;
  return nullptr;
}

class ClipboardTest : public testing::Test {
protected:
  void SetUp() override {
    // The service is built through on_ui, with main_thread_ passed as its main thread.
    clip_ = on_ui([&] { return std::make_unique<vl::GtkClipboardService>(main_thread_); });
  }
  // Clears after each test so the next one does not inherit this test's clipboard; a failed clear
  // is ignored.
  void TearDown() override { (void)clip_->clear(); }

  // Another client owns the clipboard and offers `targets` (name, bytes).
  Child serve(const std::vector<std::pair<std::string, std::string>>& targets) {
    // The test binary itself runs again with --serve-clipboard as the other owner. Each target's
    // bytes go to a scratch file offer0, offer1, ..., passed as NAME=PATH.
    std::vector<std::string> argv{self_exe(), "--serve-clipboard"};
    int i = 0;
    for (const auto& [name, bytes] : targets) {
      const std::string path = scratch_dir() + "/offer" + std::to_string(i++);
      write_file(path, bytes);
      argv.push_back(name + "=" + path);
    }
    Child c(argv, true);
    // The child prints ready once it owns the clipboard; 10 s allows for a slow start.
    EXPECT_EQ(c.read_line(10s), "ready");
    return c;
  }

  Child xclip_serving(const std::string& target, const std::string& bytes) {
    const std::string path = scratch_dir() + "/xclip-in";
    write_file(path, bytes);
    // -quiet keeps xclip in the foreground, serving requests until it is stopped.
    Child c({"xclip", "-selection", "clipboard", "-quiet", "-t", target, "-i", path}, false);
    // Until xclip has it, the old owner (maybe us) still answers.
    EXPECT_TRUE(wait_until([&] { return xclip_out(target) == bytes; }, 3s, 20ms));
    return c;
  }

  LoopMainThread main_thread_;
  std::unique_ptr<vl::GtkClipboardService> clip_;
};

TEST_F(ClipboardTest, TextTravelsBothWaysWithAnotherClient) {
  // Non-ASCII letters, markup characters, quotes and a newline must all pass as raw UTF-8, with
  // nothing escaped.
  const std::string ours = "Grüße ☃ <b> & \"quoted\"\nsecond line";
  ASSERT_TRUE(clip_->write_text(ours).ok());
  EXPECT_EQ(xclip_out("UTF8_STRING"), ours);

  const std::string theirs = "from xclip ☂\n";
  Child xclip = xclip_serving("UTF8_STRING", theirs);
  auto got = clip_->read_text();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, theirs);
}

TEST_F(ClipboardTest, EmptyClipboardReadsAsEmpty) {
  ASSERT_TRUE(clip_->clear().ok());
  auto text = clip_->read_text();
  // An empty clipboard makes single-type reads fail with kClipEmpty, but read_clipboard_contents
  // succeeds with an empty snapshot.
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), vl::kClipEmpty);
  auto image = clip_->read_image();
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().message(), vl::kClipEmpty);
  auto all = vl::read_clipboard_contents(*clip_, kSaveLimit);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty());
}

struct ImageCase {
  const char* name;
  int width, height;
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ClipboardImageTest : public ClipboardTest, public testing::WithParamInterface<ImageCase> {};

TEST_P(ClipboardImageTest, PngSavedAndRestoredIsByteIdentical) {
  const ImageCase& c = GetParam();
  const std::string png = png_of_noise(c.width, c.height);
  Child xclip = xclip_serving("image/png", png);

  // The snapshot must hold the PNG byte for byte, and read_image must report the same size and
  // bytes.
  auto saved = vl::read_clipboard_contents(*clip_, kSaveLimit);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  const vl::ClipboardTarget* t = find(*saved, "image/png");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->bytes == png);
  auto image = clip_->read_image();
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_EQ(image->width, static_cast<uint32_t>(c.width));
  EXPECT_EQ(image->height, static_cast<uint32_t>(c.height));
  EXPECT_TRUE(image->bytes == png);

  // xclip is stopped first, so the restore below is served by us and not by the old owner.
  xclip.stop();
  ASSERT_TRUE(clip_->clear().ok());
  ASSERT_TRUE(vl::offer_clipboard_contents(*clip_, *saved).ok());
  EXPECT_TRUE(xclip_out("image/png") == png) << "restored from the snapshot";

  ASSERT_TRUE(clip_->clear().ok());
  // The second restore goes through write_image and must still serve the original PNG bytes
  // unchanged.
  ASSERT_TRUE(clip_->write_image(*image).ok());
  EXPECT_TRUE(xclip_out("image/png") == png) << "restored from read_image";
}

// The large case is several megabytes of PNG, big enough that it needs X's incremental (INCR)
// transfer both when read and when served.
INSTANTIATE_TEST_SUITE_P(Sizes, ClipboardImageTest,
                         testing::Values(ImageCase{"small", 32, 16}, ImageCase{"several_megabytes_incr", 1400, 1400}),
                         [](const testing::TestParamInfo<ImageCase>& i) { return std::string(i.param.name); });

TEST_F(ClipboardTest, RichTextAndFileListAreSavedAndRestoredWithoutInProcessTargets) {
  const std::string text = "Report and photo";
  const std::string html = "<meta charset=\"utf-8\"><b>Report</b> &amp; <i>photo</i>";
  const std::string uris = "file:///home/u/report.pdf\r\nfile:///home/u/photo%20one.jpg\r\n";
  // The last two targets mimic a GTK text buffer's in-process formats, whose bytes mean nothing
  // outside the owner. The snapshot must drop them and keep the first three.
  std::vector<std::pair<std::string, std::string>> offered = {
      {"UTF8_STRING", text},
      {"text/html", html},
      {"text/uri-list", uris},
      {"GTK_TEXT_BUFFER_CONTENTS", std::string("\x10\x20\x30\x40\x00\x00\x7f\x00", 8)},
      {"application/x-gtk-text-buffer-rich-text", "pointer"},
  };
  Child owner = serve(offered);

  auto saved = vl::read_clipboard_contents(*clip_, kSaveLimit);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  // names_of sorts, so the expected list is given in sorted order, not offer order.
  EXPECT_EQ(names_of(*saved), (std::vector<std::string>{"UTF8_STRING", "text/html", "text/uri-list"}));
  for (const auto& [name, bytes] :
       std::vector<std::pair<std::string, std::string>>(offered.begin(), offered.begin() + 3)) {
    const vl::ClipboardTarget* t = find(*saved, name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->bytes, bytes) << name;
  }

  owner.stop();
  ASSERT_TRUE(clip_->clear().ok());
  ASSERT_TRUE(vl::offer_clipboard_contents(*clip_, *saved).ok());
  EXPECT_EQ(xclip_out("text/html"), html);
  EXPECT_EQ(xclip_out("text/uri-list"), uris);
  EXPECT_EQ(xclip_out("UTF8_STRING"), text);
  // TARGETS lists what we now offer, and the in-process target must not be among them.
  const std::string targets = xclip_out("TARGETS");
  EXPECT_EQ(targets.find("GTK_TEXT_BUFFER_CONTENTS"), std::string::npos) << targets;
}

TEST_F(ClipboardTest, TextCopiedInAGtkEditorOutlivesTheEditor) {
  const std::string draft = "Привет, draft ☃";
  vl::ClipboardContents saved;
  {
    // The editor is a separate GTK process holding the draft. It closes at the end of this block,
    // after the snapshot is taken.
    Editor editor(draft);
    ASSERT_TRUE(editor.ready());
    // The clipboard is cleared first, so the wait below cannot be satisfied by older clipboard
    // text.
    ASSERT_TRUE(clip_->clear().ok());
    xdotool({"key", "ctrl+a", "ctrl+c"});
    ASSERT_TRUE(wait_until(
        [&] {
          auto t = clip_->read_text();
          return t.ok() && *t == draft;
        },
        3s, 20ms));
    auto all = vl::read_clipboard_contents(*clip_, kSaveLimit);
    ASSERT_TRUE(all.ok()) << all.error().message();
    saved = *all;
  }
  const auto names = names_of(saved);
  EXPECT_NE(std::find(names.begin(), names.end(), "UTF8_STRING"), names.end());
  // No GTK-private target may enter the snapshot, since restoring it would offer data that only
  // the closed editor understood.
  for (const auto& n : names)
    EXPECT_TRUE(n.rfind("application/x-gtk-", 0) != 0 && n != "GTK_TEXT_BUFFER_CONTENTS") << n;

  ASSERT_TRUE(clip_->clear().ok());
  ASSERT_TRUE(vl::offer_clipboard_contents(*clip_, saved).ok());
  // All three text targets must serve the draft from the restored snapshot.
  for (const char* target : {"UTF8_STRING", "TEXT", "text/plain;charset=utf-8"})
    EXPECT_EQ(xclip_out(target), draft) << target;
  auto back = clip_->read_text();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, draft);
}

TEST_F(ClipboardTest, PastTheSizeLimitOnlyTextAndImageAreKept) {
  const std::string png = png_of_noise(8, 8);
  Child owner = serve({{"text/html", std::string(4000, 'h')},
                       {"UTF8_STRING", "plain"},
                       {"image/png", png},
                       {"text/uri-list", "file:///tmp/a\r\n"}});
  // The 4000-byte HTML alone exceeds the 1000-byte limit. The snapshot then keeps only text and
  // image, dropping even the small uri-list.
  auto saved = vl::read_clipboard_contents(*clip_, 1000);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  EXPECT_EQ(names_of(*saved), (std::vector<std::string>{"UTF8_STRING", "image/png"}));
}

// One case of the clear matrix: who owns the clipboard before the clear, and whether clear runs
// through on_ui.
struct ClearCase {
  const char* name;
  bool other_owner; // else we own it
  bool on_ui_thread;
};
void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class ClipboardClearTest : public ClipboardTest, public testing::WithParamInterface<ClearCase> {};

TEST_P(ClipboardClearTest, ClearLeavesNothingToPaste) {
  const ClearCase& c = GetParam();
  Child xclip;
  if (c.other_owner)
    xclip = xclip_serving("UTF8_STRING", "someone else's");
  else
    ASSERT_TRUE(clip_->write_text("ours").ok());

  const auto started = std::chrono::steady_clock::now();
  // clear must succeed within 1 s in all four cases, whether it runs through on_ui or directly.
  vl::Status st = c.on_ui_thread ? on_ui([&] { return clip_->clear(); }) : clip_->clear();
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  // With no owner serving the clipboard, xclip exits non-zero and prints nothing.
  RunResult r = run({"xclip", "-selection", "clipboard", "-o"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  auto text = clip_->read_text();
  ASSERT_FALSE(text.ok()) << *text;
  EXPECT_EQ(text.error().message(), vl::kClipEmpty);
}

INSTANTIATE_TEST_SUITE_P(Owners, ClipboardClearTest,
                         testing::Values(ClearCase{"ours_from_worker", false, false},
                                         ClearCase{"other_client_from_worker", true, false},
                                         ClearCase{"ours_on_ui_thread", false, true},
                                         ClearCase{"other_client_on_ui_thread", true, true}),
                         [](const testing::TestParamInfo<ClearCase>& i) { return std::string(i.param.name); });

// A read needs the owner's answer, which only a running main loop brings: on the UI thread
// it is refused at once instead of running a nested loop.
TEST_F(ClipboardTest, ReadOnTheUiThreadIsRefusedWithoutNestingTheLoop) {
  Child xclip = xclip_serving("UTF8_STRING", "read on the UI thread");
  // The refusal carries its own message, so the test checks the exact error rather than just a
  // failure.
  auto got = on_ui([&] { return clip_->read_text(); });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            vl::clipboard_unknown_error("the clipboard's owner cannot be waited for on the UI thread"));
}

} // namespace
