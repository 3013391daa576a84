#include <gtest/gtest.h>

#include "fakes.h"
#include "hotkey/clipboard_capture.h"

namespace vl {
namespace {

using test::FakeClipboard;
using test::FakeClock;
using test::Log;

const ClipboardImage kImage{2, 1, std::string("\x89PNG\r\n\x1a\n\0\1\2", 11)};

TEST(ClipboardSnapshot, TakesTextFirstThenImageElseEmpty) {
  Log log;
  FakeClipboard cb(log);
  cb.formats_supported = false;

  cb.text.emplace("");
  cb.image = kImage;
  auto s = take_clipboard_snapshot(cb);
  EXPECT_EQ(s.kind, ClipboardSnapshot::Kind::Text); // even an empty text wins over the image
  EXPECT_EQ(s.text, "");

  cb.text.reset();
  s = take_clipboard_snapshot(cb);
  EXPECT_EQ(s.kind, ClipboardSnapshot::Kind::Image);
  EXPECT_EQ(s.image.bytes, kImage.bytes);
  EXPECT_EQ(s.image.width, 2u);

  cb.image.reset();
  cb.others = {{"text/uri-list", "file:///tmp/a"}};
  EXPECT_EQ(take_clipboard_snapshot(cb).kind, ClipboardSnapshot::Kind::Empty);
  EXPECT_TRUE(log.entries().empty()); // a snapshot only reads
}

TEST(ClipboardSnapshot, ReadsEachPieceOnceWhenTheTargetsCanBeListed) {
  Log log;
  FakeClipboard cb(log);
  cb.text.emplace("copied text");
  cb.image = kImage;
  int single_reads = 0;
  cb.read_text_script = [&]() -> Result<std::string> {
    ++single_reads;
    return std::string("copied text");
  };
  auto s = take_clipboard_snapshot(cb);
  EXPECT_EQ(single_reads, 0) << "the text was read a second time";
  EXPECT_EQ(s.kind, ClipboardSnapshot::Kind::Text);
  EXPECT_EQ(s.text, "copied text");
  EXPECT_EQ(s.targets, (ClipboardContents{{"UTF8_STRING", "copied text"}, {"image/png", kImage.bytes}}));
}

// Without the list of targets, release puts back the one saved form.
struct SingleFormCase {
  const char* name;
  std::function<void(FakeClipboard&)> before;
  std::vector<std::string> writes;
};

class GuardSingleForm : public ::testing::TestWithParam<SingleFormCase> {};

TEST_P(GuardSingleForm, ReleasePutsBackTheSavedForm) {
  Log log;
  FakeClipboard cb(log);
  cb.formats_supported = false;
  GetParam().before(cb);
  const auto before = cb.contents();
  {
    ClipboardGuard guard(cb, take_clipboard_snapshot(cb));
    cb.copied_by_app(std::string(CLIPBOARD_SENTINEL));
  }
  EXPECT_EQ(log.entries(), GetParam().writes);
  EXPECT_EQ(cb.contents(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GuardSingleForm,
    ::testing::Values(
        SingleFormCase{"Text", [](FakeClipboard& c) { c.text = "old"; }, {"clipboard: write_text \"old\""}},
        SingleFormCase{"EmptyText", [](FakeClipboard& c) { c.text = ""; }, {"clipboard: write_text \"\""}},
        SingleFormCase{"Image", [](FakeClipboard& c) { c.image = kImage; }, {"clipboard: write_image 2x1"}},
        // Nothing readable: the marker must not stay behind.
        SingleFormCase{"Empty", [](FakeClipboard&) {}, {"clipboard: clear"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClipboardGuard, PutsBackEveryTargetOffered) {
  Log log;
  FakeClipboard cb(log);
  cb.text.emplace("old");
  cb.image = ClipboardImage{0, 0, kImage.bytes};
  cb.others = {{"text/html", "<b>old</b>"}, {"text/uri-list", "file:///tmp/a"}};
  const auto before = cb.contents();
  {
    ClipboardGuard guard(cb, take_clipboard_snapshot(cb));
    cb.copied_by_app("selection");
  }
  EXPECT_EQ(log.entries(), std::vector<std::string>{"clipboard: offer UTF8_STRING,image/png,text/html,text/uri-list"});
  EXPECT_EQ(cb.contents(), before);
}

TEST(ClipboardGuard, FallsBackToTheSavedFormWhenTargetsCannotBeWritten) {
  Log log;
  FakeClipboard cb(log);
  cb.text.emplace("old");
  cb.offer_error = Error(kClipOccupied);
  {
    ClipboardGuard guard(cb, take_clipboard_snapshot(cb));
    cb.copied_by_app("selection");
  }
  EXPECT_EQ(cb.text, "old");
}

// A text is saved under whatever name the clipboard offered it (a Wayland clipboard names it
// by MIME type), and comes back when the targets cannot be written.
TEST(ClipboardGuard, FallsBackToTheSavedTextWhateverItsName) {
  for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
    SCOPED_TRACE(name);
    Log log;
    FakeClipboard cb(log);
    cb.others = {{name, "old ✓", {}, ClipboardForm::Text}, {"STRING", "", name, ClipboardForm::Text}};
    cb.offer_error = Error(kClipOccupied);
    {
      auto snapshot = take_clipboard_snapshot(cb);
      EXPECT_EQ(snapshot.kind, ClipboardSnapshot::Kind::Text);
      ClipboardGuard guard(cb, std::move(snapshot));
      cb.copied_by_app("selection");
    }
    EXPECT_EQ(cb.text, "old ✓");
  }
}

TEST(ClipboardGuard, DisarmedOrAlreadyReleasedPutsNothingBack) {
  Log log;
  FakeClipboard cb(log);
  cb.text.emplace("old");
  {
    ClipboardGuard guard(cb, take_clipboard_snapshot(cb));
    guard.disarm();
  }
  EXPECT_TRUE(log.entries().empty());
  {
    ClipboardGuard guard(cb, take_clipboard_snapshot(cb));
    guard.release();
    guard.release();
  } // and the destructor
  EXPECT_EQ(log.entries().size(), 1u);
}

TEST(WriteClipboardText, WrapsTheFacilityError) {
  Log log;
  FakeClipboard cb(log);
  cb.failing_text_writes.emplace("x", Error(kClipOccupied));
  Status st = write_clipboard_text(cb, "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().report(), std::string("write clipboard text\n\nCaused by:\n    ") + kClipOccupied);
  EXPECT_TRUE(write_clipboard_text(cb, "y").ok());
  EXPECT_EQ(cb.text, "y");
}

// One read per step: each entry is what the clipboard answers to that read.
struct WaitCase {
  const char* name;
  std::vector<std::optional<std::string>> reads; // nullopt: the read fails
  std::optional<std::string> result;             // nullopt: the wait gives up
  long long elapsed_ms;
};

class WaitForChange : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitForChange, Polls) {
  Log log;
  FakeClipboard cb(log);
  FakeClock clock(log);
  const auto& reads = GetParam().reads;
  size_t n = 0;
  cb.read_text_script = [&]() -> Result<std::string> {
    const auto& r = reads[std::min(n++, reads.size() - 1)]; // the last answer repeats
    if (!r) return Error(kClipOccupied);
    return *r;
  };
  auto got = wait_for_clipboard_change(cb, clock, CLIPBOARD_SENTINEL, 900);
  if (GetParam().result) {
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, *GetParam().result);
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), clipboard_unchanged_message(900));
  }
  EXPECT_EQ(clock.elapsed_ms(), GetParam().elapsed_ms);
  EXPECT_EQ(log.only({"clipboard:"}), std::vector<std::string>{}); // the wait never writes
}

const std::string kMarker(CLIPBOARD_SENTINEL);

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForChange,
    ::testing::Values(WaitCase{"ChangedAtOnce", {"draft"}, "draft", 0},
                      WaitCase{"MarkerThenText", {kMarker, kMarker, "draft"}, "draft", 40},
                      WaitCase{"EmptyTextCountsAsUnchanged", {"", "", "draft"}, "draft", 40},
                      WaitCase{
                          "FailedReadsKeepPolling", {std::nullopt, std::nullopt, std::nullopt, "draft"}, "draft", 60},
                      WaitCase{"WhiteSpaceIsReturnedUntrimmed", {kMarker, " \n "}, " \n ", 20},
                      WaitCase{"MarkerPrefixIsAChange", {kMarker.substr(0, 23)}, kMarker.substr(0, 23), 0},
                      WaitCase{"MarkerWithMoreIsAChange", {kMarker + " "}, kMarker + " ", 0},
                      // Reads at 0, 20, …, 900 and 920: the last one just after the limit has passed.
                      WaitCase{"MarkerForeverGivesUp", {kMarker}, std::nullopt, 920},
                      WaitCase{"EmptyForeverGivesUp", {""}, std::nullopt, 920},
                      WaitCase{"TextArrivingOnTheLastReadCounts",
                               [] {
                                 std::vector<std::optional<std::string>> r(46, kMarker);
                                 r.push_back("late");
                                 return r;
                               }(),
                               "late", 920}),
    [](const auto& info) { return std::string(info.param.name); });

// Linux advice only: where the copy keys are configured, and on Wayland what the session lacks.
TEST(NoSelectionMessage, NamesNoMacSettingAndPointsToChordsConf) {
  struct Row {
    CopyHelp help;
    std::string advice;
  } rows[] = {
      {{},
       "If yes — the application may copy with other keys than Ctrl+C: name them in chords.conf in the settings "
       "folder (~/.config/app.veltrik.desktop.client)."},
      {{"this Wayland session lets Veltrik send keys only to X11 (XWayland) applications, so a native Wayland "
        "application never got the copy keys: log in to an X11 session.",
        "/home/u/.config/app.veltrik.desktop.client"},
       "If yes — this Wayland session lets Veltrik send keys only to X11 (XWayland) applications, so a native "
       "Wayland application never got the copy keys: log in to an X11 session. Or the application may copy with "
       "other keys than Ctrl+C: name them in chords.conf in the settings folder "
       "(/home/u/.config/app.veltrik.desktop.client)."},
  };
  for (const Row& row : rows) {
    const std::string message = clipboard_unchanged_message(900, row.help);
    EXPECT_EQ(message, "Clipboard didn't change in 900ms. Did you select text? " + row.advice);
    for (const char* mac : {"System Settings", "Privacy", "Accessibility", "Quit and reopen", "AppleScript"})
      EXPECT_EQ(message.find(mac), std::string::npos) << mac;
  }
}

} // namespace
} // namespace vl
