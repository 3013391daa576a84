/*
 * Checks how a clipboard snapshot is read and offered back. read_offered_contents is driven by an
 * Owner that answers from a table and records each request, so a test can assert both the
 * resulting ClipboardContents and the exact order of reads. read_clipboard_contents and
 * offer_clipboard_contents run against test::FakeClipboard, whose log shows what gets written. The
 * expectations pin the policy: the text and image groups are each read once under one name, with
 * their other names kept as aliases. Other formats are read one by one while a size limit and a
 * time budget last, and a copy made mid-read forces another whole pass.
 */
#include <gtest/gtest.h>

#include <map>

#include "hotkey/clipboard_contents.h"
#include "unit/hotkey/fakes.h"

namespace vl {
namespace {

// An owner that answers from a table and records every read; `budget` reads of other
// formats are allowed before the time is up.
struct Owner {
  // Keyed by "text" for the text read and by format name for byte reads; a missing key makes that
  // read fail with nullopt.
  std::map<std::string, std::string> data;
  // Every request in call order, failed ones included, so a test can prove a format was asked for
  // exactly once.
  std::vector<std::string> reads;
  int budget = 100;
  // The lambdas capture this, so the FormatReads must not outlive the Owner; each test uses it
  // within the one call it is built for.
  FormatReads reads_fn() {
    FormatReads r;
    r.text = [this]() -> std::optional<std::pair<std::string, std::string>> {
      reads.push_back("text");
      auto it = data.find("text");
      if (it == data.end()) return std::nullopt;
      // The text read reports which name its bytes came from, here UTF8_STRING, and the
      // expectations make that name the group's real entry, with the other text names as aliases.
      return std::make_pair(std::string("UTF8_STRING"), it->second);
    };
    r.bytes = [this](const std::string& name) -> std::optional<std::string> {
      reads.push_back(name);
      // Only byte reads spend the budget; text reads never do. With budget 1, the image read takes
      // it to 0 and out_of_time turns true before any other format.
      --budget;
      auto it = data.find(name);
      if (it == data.end()) return std::nullopt;
      return it->second;
    };
    // Checked by the reader between formats, not inside a read; the reads already made are kept.
    r.out_of_time = [this] { return budget <= 0; };
    return r;
  }
};

// Three groups: text names, image names and other formats. The image name passed beside the offer
// is the one actually read.
const OfferedFormats kOffer{{"text/plain", "UTF8_STRING", "STRING"},
                            {"image/bmp", "image/png"},
                            {"text/html", "text/uri-list", "application/x-big"}};

TEST(ClipboardContents, EachPieceOfDataIsReadOnceAndTheOtherNamesAreAliases) {
  Owner owner;
  // application/x-big has no entry, so its read fails.
  owner.data = {{"text", "hi"}, {"image/png", "PNG"}, {"text/html", "<b>hi</b>"}, {"text/uri-list", "file:///a"}};
  // A limit of 1024 is far above these few bytes, so only failed reads drop anything here.
  const auto got = read_offered_contents(kOffer, "image/png", owner.reads_fn(), 1024);
  // An alias has empty bytes and names, in its third field, the entry it stands for. The expected
  // order is the text group, the image group, then the others in offer order.
  EXPECT_EQ(got, (ClipboardContents{{"UTF8_STRING", "hi"},
                                    {"text/plain", "", "UTF8_STRING"},
                                    {"STRING", "", "UTF8_STRING"},
                                    {"image/png", "PNG"},
                                    {"image/bmp", "", "image/png"},
                                    {"text/html", "<b>hi</b>"},
                                    {"text/uri-list", "file:///a"}}));
  // Entry 1 is the text/plain alias: an alias carries its group's form, not Other.
  EXPECT_EQ(got[1].form, ClipboardForm::Text);
  EXPECT_EQ(got[4].form, ClipboardForm::Image);
  EXPECT_EQ(got[5].form, ClipboardForm::Other);
  // The refused format was asked for once and left out.
  EXPECT_EQ(owner.reads,
            (std::vector<std::string>{"text", "image/png", "text/html", "text/uri-list", "application/x-big"}));
}

// Text and image are kept however small the limit is, and the limit counts only the other group.
// In the first case text/html (8 bytes) fits under 10, while adding text/uri-list (9) would make
// 17. Had text and image counted, 2 + 3 + 8 = 13 would already have left the html out.
TEST(ClipboardContents, PastTheLimitOrTheBudgetOnlyTextAndImageStay) {
  struct Case {
    const char* what;
    size_t limit;
    int budget;
    std::vector<std::string> names;
  } cases[] = {
      {"the html fits, the list would not", 10, 100, {"UTF8_STRING", "image/png", "text/html"}},
      {"nothing else fits", 2, 100, {"UTF8_STRING", "image/png"}},
      {"time is up after the image", 1024, 1, {"UTF8_STRING", "image/png"}},
  };
  for (const auto& c : cases) {
    Owner owner;
    owner.data = {{"text", "hi"}, {"image/png", "PNG"}, {"text/html", "<b>x</b>"}, {"text/uri-list", "file:///a"}};
    // With budget 1, the image read spends it, so nothing after the image is read.
    owner.budget = c.budget;
    std::vector<std::string> names;
    for (const auto& t : read_offered_contents({{"UTF8_STRING"}, {"image/png"}, {"text/html", "text/uri-list"}},
                                               "image/png", owner.reads_fn(), c.limit))
      names.push_back(t.name);
    EXPECT_EQ(names, c.names) << c.what;
  }
}

// Neither "text" nor "image/png" is in the table, so both group reads fail and every alias of them
// goes too; only the one other format that answers stays.
TEST(ClipboardContents, AFailedTextOrImageReadLeavesTheirNamesOut) {
  Owner owner;
  owner.data = {{"text/html", "<b>x</b>"}};
  const auto got = read_offered_contents(kOffer, "image/png", owner.reads_fn(), 1024);
  EXPECT_EQ(got, (ClipboardContents{{"text/html", "<b>x</b>"}}));
}

// The same policy over a clipboard's primitives: listed, read within one budget, offered again.
TEST(ClipboardContents, ASnapshotThroughThePrimitivesIsOfferedBackAsItWas) {
  test::Log log;
  test::FakeClipboard cb(log);
  cb.text = "hi";
  cb.image = ClipboardImage{0, 0, "PNG"};
  // The fake already holds an alias entry. It comes back unchanged and is placed after the real
  // text entry.
  cb.others = {{"STRING", "", "UTF8_STRING", ClipboardForm::Text}, {"text/html", "<b>hi</b>"}};
  // Taken before anything is written, so the final comparison shows the offer rebuilt exactly
  // this.
  const ClipboardContents before = cb.contents();
  auto saved = read_clipboard_contents(cb, 1024);
  ASSERT_TRUE(saved.ok());
  // Entries given only a name and bytes, like text/html here, compare equal with form Other.
  EXPECT_EQ(*saved, (ClipboardContents{{"UTF8_STRING", "hi", {}, ClipboardForm::Text},
                                       {"STRING", "", "UTF8_STRING", ClipboardForm::Text},
                                       {"image/png", "PNG", {}, ClipboardForm::Image},
                                       {"text/html", "<b>hi</b>"}}));
  EXPECT_TRUE(log.entries().empty()); // a snapshot only reads
  // Another app's copy replaces the fake's contents, so the equality after the offer can only come
  // from the saved snapshot.
  cb.copied_by_app("other");
  ASSERT_TRUE(offer_clipboard_contents(cb, *saved).ok());
  // All names go out in one offer, in snapshot order and joined by commas.
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"clipboard: offer UTF8_STRING,STRING,image/png,text/html"}));
  EXPECT_EQ(cb.contents(), before);
}

// A copy between two reads would mix two owners' data: the whole is read again.
TEST(ClipboardContents, ACopyBetweenTwoReadsIsReadAgainWhole) {
  struct Case {
    const char* what;
    // One copy means two passes: the interrupted one and a clean one.
    int copies; // how many of the first passes another copy interrupts
    ClipboardContents saved;
  };
  // A copy leaves only the text "copy" on the fake, so both cases save the same one entry and the
  // html drops out.
  const ClipboardContents last_copy = {{"UTF8_STRING", "copy", {}, ClipboardForm::Text}};
  const std::vector<Case> cases = {
      {"one copy in between", 1, last_copy},
      {"copies that never stop: the last pass is kept", 10, last_copy},
  };
  for (const Case& c : cases) {
    test::Log log;
    test::FakeClipboard cb(log);
    cb.text = "hi";
    cb.others = {{"text/html", "<b>hi</b>"}};
    int passes = 0;
    // Runs after every format read; triggering on UTF8_STRING puts each copy in the middle of a
    // pass.
    cb.after_read = [&](const std::string& name) {
      // passes counts every text read, copied or not, so it counts the passes made.
      if (name == "UTF8_STRING" && passes++ < c.copies) cb.copied_by_app("copy");
    };
    auto saved = read_clipboard_contents(cb, 1024);
    ASSERT_TRUE(saved.ok()) << c.what;
    EXPECT_EQ(*saved, c.saved) << c.what;
    // With 10 copies, reading stops at kClipboardReadPasses passes instead of 11, and whatever
    // that pass saw is returned rather than an error.
    EXPECT_EQ(passes, std::min(c.copies + 1, kClipboardReadPasses)) << c.what;
  }
}

TEST(ClipboardContents, WithTheBudgetSpentOnlyTextAndImageAreRead) {
  test::Log log;
  test::FakeClipboard cb(log);
  cb.text = "hi";
  cb.image = ClipboardImage{0, 0, "PNG"};
  cb.others = {{"text/html", "<b>hi</b>"}};
  // A zero time budget still reads text and image but skips every other format.
  auto saved = read_clipboard_contents(cb, 1024, std::chrono::milliseconds(0));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(*saved, (ClipboardContents{{"UTF8_STRING", "hi", {}, ClipboardForm::Text},
                                       {"image/png", "PNG", {}, ClipboardForm::Image}}));
}

TEST(ClipboardContents, FormatsThatCannotBeListedAreAnError) {
  test::Log log;
  test::FakeClipboard cb(log);
  cb.text = "hi";
  // When the formats can't be listed, the whole snapshot is an error even though text is
  // available.
  cb.formats_supported = false;
  EXPECT_FALSE(read_clipboard_contents(cb, 1024).ok());
}

TEST(ClipboardContents, OfferingBackKeepsTheFirstOfEachNameAndClearsForNone) {
  test::Log log;
  test::FakeClipboard cb(log);
  // A duplicate name keeps its first bytes; the second is dropped without an error.
  ASSERT_TRUE(offer_clipboard_contents(cb, {{"text/html", "<b>1</b>"}, {"text/html", "<b>2</b>"}}).ok());
  EXPECT_EQ(cb.others, (ClipboardContents{{"text/html", "<b>1</b>"}}));
  // An empty list clears the clipboard instead of offering nothing.
  ASSERT_TRUE(offer_clipboard_contents(cb, {}).ok());
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"clipboard: offer text/html", "clipboard: clear"}));
  EXPECT_TRUE(cb.contents().empty());
}

} // namespace
} // namespace vl
