/*
 * Drives EnhanceFlow, the hotkey run that copies the user's selection, sends it to an enhancer and
 * pastes the reply. Every fake writes into one test::Log, so each test asserts the exact order of
 * clipboard writes, key events, sleeps, notifications and page events. A successful run marks the
 * clipboard, snapshots it within the pause before the copy, releases held modifiers and types the
 * copy chord. It then waits for the selection, calls the enhancer with the preset read at the
 * start, writes the reply, types the paste chord, waits until the window stops fetching and offers
 * the earlier contents back. Tables cover fetch timing, runs that do not paste and failures;
 * further tests cover terminals, re-entry, threads and quitting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fakes.h"
#include "hotkey/enhance_flow.h"
#include "hotkey/paste_back.h"

namespace vl {
namespace {

using Lines = std::vector<std::string>;

// The first entry of every run that gets past the key-typing check; a row whose outcome lacks it
// started no run at all.
const std::string kSentinelWrite = "clipboard: write_text \"__VL_SENTINEL_a3f9c2e4__\" (secret)";
// Expected user text when no copy arrives; the 900ms it names is the second wait timed in
// NothingSelectedWaits600Then900AfterThePauses.
const std::string kNoSelection =
    "Clipboard didn't change in 900ms. Did you select text? If yes — the application may copy with other keys than "
    "Ctrl+C: name them in chords.conf in the settings folder (~/.config/app.veltrik.desktop.client).";

// The enhancer: answers at once with `answer`, or keeps the callback for the test.
struct FakeEnhancer {
  // Keeps a reference to the shared log, so enhancer calls interleave with the flow's other
  // entries in true order.
  explicit FakeEnhancer(test::Log& l) : log(l) {}
  test::Log& log;
  // When set, done is called synchronously inside the enhancer call; when reset, the test must
  // answer through pending itself.
  std::optional<Result<std::string>> answer;
  // Assigning nullptr destroys the flow's callback without calling it, which
  // DroppedEnhancerCallbackStillEndsTheRun relies on.
  std::function<void(Result<std::string>)> pending;
  std::vector<std::pair<std::string, std::string>> calls; // draft, preset

  EnhanceFn fn() {
    return [this](const std::string& draft, const std::string& preset, std::function<void(Result<std::string>)> done) {
      log.add("enhance: \"" + draft + "\" with " + preset);
      calls.emplace_back(draft, preset);
      if (answer)
        done(*answer);
      else
        pending = std::move(done);
    };
  }
};

// Selects which fake deps() hands out as the main thread: one that runs posted work at once, one
// that refuses it, one that drops it unrun.
enum class MainKind { Inline, Refusing, Dropping };

// Members are public so the failure table's rows can set the fakes up.
class EnhanceFlowTest : public ::testing::Test {
public:
  // Defaults for every test: preset "concise", "old text" on the clipboard before the press, and
  // an enhancer that answers at once.
  void SetUp() override {
    state.set_preset("concise");
    clipboard.text = "old text";
    enhancer.answer = Result<std::string>(std::string("Enhanced prompt"));
    // The focused application: copies its selection on Ctrl+C, pastes the clipboard on Ctrl+V.
    injectors.on_event = [this](const std::string& ev) {
      // The app copies only while a selection exists; selection.reset() makes every copy chord
      // come up empty.
      if (ev == "c down" && selection) clipboard.copied_by_app(*selection);
      // The paste line records what the app actually fetched, so "app: paste" is the evidence that
      // a paste read the clipboard.
      if (ev == "v down") log.add("app: paste \"" + clipboard.pasted_by_app() + "\"");
    };
  }
  void TearDown() override {
    // A run still waiting on the enhancer is finished with an error, and then the manual queue is
    // drained. That way the running() check sees the run's true end instead of a callback that
    // never fired. std::exchange empties pending before the call, so it is invoked at most once.
    if (enhancer.pending) std::exchange(enhancer.pending, {})(Error("test ended"));
    tasks_manual.run_all();
    EXPECT_FALSE(running()) << "a run was left unfinished";
  }

  // Builds a fresh FlowDeps around the same fakes; only the task runner differs between callers.
  FlowDeps deps(TaskRunner& tasks) {
    MainThread* m = &main_inline;
    if (main_kind == MainKind::Refusing) m = &main_refusing;
    if (main_kind == MainKind::Dropping) m = &main_dropping;
    // Positional aggregate; the last member is the diagnostics sink, and the "diag: " prefix it
    // adds is what outcome() filters on.
    FlowDeps d{
        state,  clipboard, *m,    injectors,     notifier,
        events, clock,     tasks, enhancer.fn(), [this](std::string_view l) { log.add("diag: " + std::string(l)); }};
    // focus and chords are pointers set after construction, both aimed at the fixture's fakes.
    d.focus = &focus;
    d.chords = &chords;
    return d;
  }
  // Each call builds a new EnhanceFlow, yet running() on another new one still sees a run started
  // here. So the run's state is not held by a single EnhanceFlow object. With the inline runner, a
  // run whose enhancer answers at once completes inside this call.
  void press(HotkeyState s = HotkeyState::Pressed) { EnhanceFlow(deps(tasks_inline)).on_hotkey_event(s); }
  bool running() { return EnhanceFlow(deps(tasks_inline)).running(); }
  // What the user and the pages see, and what the clipboard is told, in order.
  Lines outcome() { return log.only({"notify:", "event:", "clipboard:", "diag:"}); }

  test::Log log;
  test::FakeAppState state;
  test::FakeClipboard clipboard{log};
  test::FakeInjectorFactory injectors{log};
  test::FakeNotifier notifier{log};
  test::FakeEvents events{log};
  test::FakeClock clock{log};
  test::InlineMain main_inline;
  test::RefusingMain main_refusing{"event loop has exited"};
  test::DroppingMain main_dropping;
  MainKind main_kind = MainKind::Inline;
  test::InlineTasks tasks_inline;
  test::ManualTasks tasks_manual;
  FakeEnhancer enhancer{log};
  std::optional<std::string> selection = "rough draft";
  test::FakeFocus focus;
  ChordTable chords{test::terminal_chords()};
};

// The expected key-up for every modifier, left and right, sent before each chord.
const Lines kReleases{"key: Shift up", "key: Shift_R up", "key: Control up", "key: Control_R up",       "key: Alt up",
                      "key: Alt_R up", "key: Super up",   "key: Super_R up", "key: ISO_Level3_Shift up"};

// Joins expected segments so kReleases can be spliced in at both chords.
Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Timings in order: 150 ms pause before the copy, 120 after it, 40 after writing the reply, 250
// after the paste, then 500 waiting for reads to stop. Each chord's injector is dropped right
// after its last key-up, before the following sleep. The restore offers only UTF8_STRING because
// the snapshot held nothing but text.
TEST_F(EnhanceFlowTest, SuccessfulRunInOrder) {
  press();
  EXPECT_EQ(log.entries(),
            concat({{kSentinelWrite, "sleep 150"},
                    kReleases,
                    {"key: Control down", "key: c down", "key: c up", "key: Control up", "key: injector dropped",
                     "sleep 120", "event: enhance:started null", "enhance: \"rough draft\" with concise",
                     "clipboard: write_text \"Enhanced prompt\"", "sleep 40"},
                    kReleases,
                    {"key: Control down", "key: v down", "app: paste \"Enhanced prompt\"", "key: v up",
                     "key: Control up", "key: injector dropped", "sleep 250", "event: enhance:done \"Enhanced prompt\"",
                     "sleep 500", "clipboard: offer UTF8_STRING"}}));
  // The window has fetched the reply: what the user had copied is back.
  EXPECT_EQ(clipboard.text, "old text");
  // A new flow over the same deps reports idle, so the run cleared its state at the end.
  EXPECT_FALSE(running());
}

// The old clipboard goes back only once the window has fetched the pasted text; put back any
// sooner, the window would paste the old contents. A bridge between two clipboards (XWayland)
// announcing our own reply again is no copy of the user's.
struct FetchRow {
  const char* name;
  // Adjusts the fakes before the press; it runs after SetUp, so it may replace the default app
  // behaviour.
  std::function<void(EnhanceFlowTest&)> setup;
  std::string clipboard_after;
  // Whether the "fetched nothing within 2000 ms" diagnostic is expected.
  bool told_on_stderr;
};

class FetchTable : public EnhanceFlowTest, public ::testing::WithParamInterface<FetchRow> {};

TEST_P(FetchTable, Row) {
  GetParam().setup(*this);
  press();
  EXPECT_TRUE(log.contains("event: enhance:done \"Enhanced prompt\""));
  EXPECT_EQ(clipboard.text, GetParam().clipboard_after);
  EXPECT_EQ(log.contains("diag: [paste] the window fetched nothing within 2000 ms of the paste keys; the enhanced "
                         "text stays on the clipboard"),
            GetParam().told_on_stderr);
  EXPECT_FALSE(running());
}

INSTANTIATE_TEST_SUITE_P(Flow, FetchTable,
                         ::testing::Values(FetchRow{"FetchedAtOnce", [](EnhanceFlowTest&) {}, "old text", false},
                                           FetchRow{"FetchedAfterASecond",
                                                    [](EnhanceFlowTest& t) {
                                                      // Replacing on_event drops the default paste on "v
                                                      // down", so nothing is fetched at the key itself.
                                                      t.injectors.on_event = [&t](const std::string& ev) {
                                                        if (ev == "c down") t.clipboard.copied_by_app(*t.selection);
                                                      };
                                                      // since adds up every sleep logged after "key: v
                                                      // down", and the fetch fires when the total lands
                                                      // exactly on 1010 ms. That is within the 2000 ms the
                                                      // diagnostic names, so old text is still restored
                                                      // and nothing is reported.
                                                      t.clock.on_sleep = [&t, since = 0LL](long long ms) mutable {
                                                        if (t.log.contains("key: v down") && (since += ms) == 1010)
                                                          t.clipboard.pasted_by_app();
                                                      };
                                                    },
                                                    "old text", false},
                                           FetchRow{"NeverFetched",
                                                    [](EnhanceFlowTest& t) {
                                                      // Only the copy is simulated; the window never
                                                      // fetches, so the reply stays on the clipboard and
                                                      // the diagnostic is expected.
                                                      t.injectors.on_event = [&t](const std::string& ev) {
                                                        if (ev == "c down") t.clipboard.copied_by_app(*t.selection);
                                                      };
                                                    },
                                                    "Enhanced prompt", true},
                                           FetchRow{"ReplyAnnouncedAgainByABridge",
                                                    [](EnhanceFlowTest& t) {
                                                      t.injectors.on_event = [&t](const std::string& ev) {
                                                        if (ev == "c down") t.clipboard.copied_by_app(*t.selection);
                                                        // The window fetches the reply and offers those same
                                                        // bytes again as a fresh copy; the row expects the
                                                        // old text restored all the same.
                                                        if (ev == "v down")
                                                          t.clipboard.copied_by_app(t.clipboard.pasted_by_app());
                                                      };
                                                    },
                                                    "old text", false},
                                           FetchRow{"ReadAgainAndAgain",
                                                    [](EnhanceFlowTest& t) {
                                                      // Every sleep after the paste key triggers another
                                                      // fetch. The row still expects the run to end and
                                                      // restore, so repeated reads do not hold the flow
                                                      // open indefinitely.
                                                      t.clock.on_sleep = [&t](long long) {
                                                        if (t.log.contains("key: v down")) t.clipboard.pasted_by_app();
                                                      };
                                                    },
                                                    "old text", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A browser reads the clipboard more than once for one paste, and the read that pastes may
// come late: the old clipboard waits until the reads have stopped.
TEST_F(EnhanceFlowTest, TheOldClipboardWaitsUntilThePastesReadsStop) {
  // since counts sleeps after "v down": 250, then 250 + 500 = 750 during the first 500 ms wait,
  // which is when the late read happens. The log then shows a second full 500 ms wait before the
  // offer, so a read during the wait restarts it.
  clock.on_sleep = [this, since = 0LL](long long ms) mutable {
    if (log.contains("key: v down") && (since += ms) == 250 + 500)
      log.add("app: late read \"" + clipboard.pasted_by_app() + "\"");
  };
  press();
  EXPECT_TRUE(log.contains("app: late read \"Enhanced prompt\""));
  // log.after returns only the entries logged after the given line.
  const Lines after_done = log.after("event: enhance:done \"Enhanced prompt\"");
  EXPECT_EQ(after_done,
            (Lines{"sleep 500", "app: late read \"Enhanced prompt\"", "sleep 500", "clipboard: offer UTF8_STRING"}));
  EXPECT_EQ(clipboard.text, "old text");
}

// The snapshot is taken inside the pause before the copy, so a slow one (a big image the
// owner converts on request) delays the run only by what exceeds the pause.
TEST_F(EnhanceFlowTest, SlowSnapshotCountsAgainstThePauseBeforeTheCopy) {
  struct Row {
    int snapshot_ms;
    Lines before_copy;
  };
  for (const Row& row :
       {Row{0, {"sleep 150"}}, Row{100, {"sleep 50"}}, Row{149, {"sleep 1"}}, Row{150, {}}, Row{900, {}}}) {
    SCOPED_TRACE(row.snapshot_ms);
    // The fixture outlives the loop, so each row starts from an empty log.
    log.clear();
    clipboard.text = "old text";
    // on_formats fires when the snapshot lists formats; advancing the fake clock there makes the
    // snapshot look slow.
    clipboard.on_formats = [&] { clock.pass(std::chrono::milliseconds(row.snapshot_ms)); };
    press();
    const Lines seen = log.only({"sleep", "key: c down"});
    ASSERT_GE(seen.size(), row.before_copy.size() + 1);
    // Compares only the prefix up to the first "c down", since later sleeps are the same in every
    // row.
    EXPECT_EQ(Lines(seen.begin(), seen.begin() + static_cast<long>(row.before_copy.size()) + 1),
              concat({row.before_copy, {"key: c down"}}));
    EXPECT_TRUE(log.contains("app: paste \"Enhanced prompt\""));
  }
}

// The pause before the copy counts from the press: a worker that picks the run up 30 ms
// late shortens it by as much. The pause before the paste follows the write in full.
TEST_F(EnhanceFlowTest, LateWorkersCountAgainstThePauses) {
  enhancer.answer.reset();
  // With the manual runner, the press only queues the run; nothing happens until run_all.
  EnhanceFlow(deps(tasks_manual)).on_hotkey_event(HotkeyState::Pressed);
  // 30 ms pass before the worker starts, so the pause before the copy becomes 150 − 30 = 120; the
  // second 120 is the usual pause after the copy.
  clock.pass(std::chrono::milliseconds(30));
  tasks_manual.run_all();
  ASSERT_TRUE(enhancer.pending);
  std::exchange(enhancer.pending, {})(Result<std::string>(std::string("Enhanced prompt")));
  // 15 ms pass between the answer and its continuation, yet the pause before the paste stays at
  // the full 40.
  clock.pass(std::chrono::milliseconds(15));
  tasks_manual.run_all();
  EXPECT_EQ(log.only({"sleep"}), (Lines{"sleep 120", "sleep 120", "sleep 40", "sleep 250", "sleep 500"}));
  EXPECT_TRUE(log.contains("app: paste \"Enhanced prompt\""));
}

TEST_F(EnhanceFlowTest, FocusMovedDuringTheReplyPastesNothing) {
  enhancer.answer.reset();
  press();
  // A different window than the one focused at the press.
  focus.set(FocusedWindow{2, "chat", "Chat"});
  std::exchange(enhancer.pending, {})(Result<std::string>(std::string("Enhanced prompt")));
  const Lines out = outcome();
  EXPECT_EQ(Lines(out.end() - 3, out.end()),
            (Lines{"clipboard: write_text \"Enhanced prompt\"", std::string("notify: Veltrik / ") + kLeftOnClipboard,
                   "event: enhance:copied \"Enhanced prompt\""}));
  // Not one "v" key event is typed, not merely no fetch.
  EXPECT_TRUE(log.only({"key: v", "app: paste"}).empty());
  EXPECT_EQ(clipboard.text, "Enhanced prompt");
  EXPECT_FALSE(running());
}

// A copy made while waiting is newer than the snapshot, so after a failure no offer is made at
// all.
TEST_F(EnhanceFlowTest, CopyMadeDuringTheReplySurvivesAFailedRun) {
  enhancer.answer.reset();
  press();
  clipboard.copied_by_app("copied while waiting");
  std::exchange(enhancer.pending, {})(Result<std::string>(Error("HTTP 500")));
  EXPECT_EQ(clipboard.text, "copied while waiting");
  EXPECT_TRUE(log.only({"clipboard: offer"}).empty()) << "the old snapshot was written over it";
}

// After a paste, the final offer puts back the copy made while waiting, not the pre-press "old
// text".
TEST_F(EnhanceFlowTest, CopyMadeDuringTheReplyIsBackOnTopAfterThePaste) {
  enhancer.answer.reset();
  press();
  clipboard.copied_by_app("copied while waiting");
  std::exchange(enhancer.pending, {})(Result<std::string>(std::string("Enhanced prompt")));
  EXPECT_TRUE(log.contains("app: paste \"Enhanced prompt\""));
  const Lines out = outcome();
  EXPECT_EQ(Lines(out.end() - 2, out.end()),
            (Lines{"event: enhance:done \"Enhanced prompt\"", "clipboard: offer UTF8_STRING"}));
  EXPECT_EQ(clipboard.text, "copied while waiting");
}

// A run that did not paste never loses its result: the enhanced text ends on the clipboard,
// the notification says where it is (and what it replaced), and the pill is not told
// "pasted". With a paste, a copy the user made meanwhile goes back on top instead.
enum class NoPaste { ChordFails, FocusMoved, HeldBack };
struct PasteRow {
  // Each row combines one way of not pasting with whether the user copied something while the
  // enhancer worked.
  const char* name;
  NoPaste how;
  bool user_copied;
  std::string clipboard_after;
  std::string notification;
  std::string last_event;
};

class PasteTable : public EnhanceFlowTest, public ::testing::WithParamInterface<PasteRow> {};

TEST_P(PasteTable, Row) {
  const PasteRow& row = GetParam();
  // HeldBack needs a reply that looks like a shell command; the other rows use the ordinary reply.
  const std::string reply = row.how == NoPaste::HeldBack ? "sudo make install" : "Enhanced prompt";
  // Maps a key event to the error the fake injector returns when that event is typed.
  if (row.how == NoPaste::ChordFails) injectors.failures = {{"v down", "no key for v"}};
  enhancer.answer.reset();
  press();
  // The user copy lands after the press returns, while the enhancer is still pending.
  if (row.user_copied) clipboard.copied_by_app("copied while waiting");
  if (row.how == NoPaste::FocusMoved) focus.set(FocusedWindow{2, "chat", "Chat"});
  std::exchange(enhancer.pending, {})(Result<std::string>(reply));

  EXPECT_EQ(clipboard.text, row.clipboard_after);
  // Exactly one notification per run; kReplacedCopy is appended when a user's copy was overwritten
  // by the reply.
  EXPECT_EQ(log.only({"notify:"}), Lines{"notify: " + row.notification});
  EXPECT_EQ(log.only({"event:"}).back(), row.last_event);
  EXPECT_FALSE(log.contains("event: enhance:done \"" + reply + "\"")) << "reported as pasted";
  EXPECT_TRUE(log.only({"app: paste"}).empty());
  EXPECT_FALSE(running());
}

const std::string kChordFailed =
    "Veltrik / The enhanced prompt is on the clipboard: it could not be pasted. Paste it with ctrl+v.";
const std::string kFocusMoved = std::string("Veltrik / ") + kLeftOnClipboard;
const std::string kHeldBack = std::string("Veltrik — preview required / ") + kPreviewRequired;

INSTANTIATE_TEST_SUITE_P(
    Flow, PasteTable,
    ::testing::Values(PasteRow{"ChordFails", NoPaste::ChordFails, false, "Enhanced prompt", kChordFailed,
                               "event: enhance:copied \"Enhanced prompt\""},
                      PasteRow{"ChordFailsOverAUserCopy", NoPaste::ChordFails, true, "Enhanced prompt",
                               kChordFailed + kReplacedCopy, "event: enhance:copied \"Enhanced prompt\""},
                      PasteRow{"FocusMoved", NoPaste::FocusMoved, false, "Enhanced prompt", kFocusMoved,
                               "event: enhance:copied \"Enhanced prompt\""},
                      PasteRow{"FocusMovedOverAUserCopy", NoPaste::FocusMoved, true, "Enhanced prompt",
                               kFocusMoved + kReplacedCopy, "event: enhance:copied \"Enhanced prompt\""},
                      PasteRow{"HeldBack", NoPaste::HeldBack, false, "sudo make install", kHeldBack,
                               "event: enhance:copied \"sudo make install\""},
                      PasteRow{"HeldBackOverAUserCopy", NoPaste::HeldBack, true, "sudo make install",
                               kHeldBack + kReplacedCopy, "event: enhance:copied \"sudo make install\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the selection copied by the app is the only copy, and the single offer shows it was not
// taken as a user copy needing protection.
TEST_F(EnhanceFlowTest, ApplicationsOwnCopyIsNotMistakenForTheUsers) {
  // The selection arrives as a take by another program: that one is expected, and the text
  // copied before the press is what goes back, once.
  press();
  EXPECT_EQ(clipboard.text, "old text");
  EXPECT_EQ(log.only({"clipboard: offer"}), Lines{"clipboard: offer UTF8_STRING"});
}

// A terminal: Control+C interrupts its program; Control+Shift+C/V copy and paste.
class TerminalRun : public EnhanceFlowTest {
public:
  void SetUp() override {
    EnhanceFlowTest::SetUp();
    // A terminal fake: Shift state is tracked from key events. Control+C without Shift only logs
    // an interrupt, and Control+V without Shift types a literal instead of pasting.
    injectors.on_event = [this](const std::string& ev) {
      if (ev == "Shift down") shift = true;
      if (ev == "Shift up") shift = false;
      if (ev == "c down") {
        if (!shift) log.add("app: SIGINT");
        if (shift && selection) clipboard.copied_by_app(*selection);
      }
      if (ev == "v down")
        log.add(std::string("app: ") + (shift ? "paste" : "literal ^V") + " \"" +
                (shift ? clipboard.pasted_by_app() : clipboard.text.value_or("")) + "\"");
      // Shift+Insert pastes; the true argument makes the fetch come from the primary selection,
      // not the clipboard.
      if (ev == "Insert down" && shift) log.add("app: paste \"" + clipboard.pasted_by_app(true) + "\"");
    };
  }
  // Held across events, since Shift down and the letter arrive as separate calls.
  bool shift = false;
};

TEST_F(TerminalRun, VteTerminalGetsShiftedChordsAndNeverControlC) {
  // The window class picks the chord set from test::terminal_chords().
  focus.set(FocusedWindow{9, "xfce4-terminal", "Xfce4-terminal"});
  press();
  // A single app line: no interrupt from a bare Control+C, and the shifted paste fetched the
  // reply.
  EXPECT_EQ(log.only({"app:"}), (Lines{"app: paste \"Enhanced prompt\""}));
  EXPECT_EQ(enhancer.calls.at(0).first, "rough draft");
  EXPECT_TRUE(log.contains("diag: [copy] xfce4-terminal copies with ctrl+shift+c and pastes with ctrl+shift+v"));
}

TEST_F(TerminalRun, XtermSelectionIsReadFromPrimaryAndPastedWithShiftInsert) {
  focus.set(FocusedWindow{9, "xterm", "XTerm"});
  // The highlighted text is already in the primary selection, so the flow reads it from there
  // instead of typing a copy chord.
  clipboard.primary = "highlighted in xterm";
  press();
  EXPECT_TRUE(log.only({"key: c", "key: v"}).empty()) << "no copy key is typed";
  EXPECT_EQ(enhancer.calls.at(0).first, "highlighted in xterm");
  EXPECT_EQ(log.only({"app:"}), (Lines{"app: paste \"Enhanced prompt\""}));
  // Pasted from PRIMARY: the clipboard gets back what it held.
  EXPECT_EQ(clipboard.text, "old text");
}

TEST_F(TerminalRun, NoFocusedWindowFallsBackToTheStandardChords) {
  // With no window to look up, the standard chords are used, which in this terminal fake interrupt
  // instead of copying.
  focus.set(std::nullopt);
  press();
  EXPECT_EQ(log.only({"app:"}), (Lines{"app: SIGINT"})); // a plain editor would have copied
  EXPECT_TRUE(log.contains("diag: [copy] no focused window found (no focused window); using ctrl+c / ctrl+v"));
}

struct FailureRow {
  const char* name;
  std::function<void(EnhanceFlowTest&)> setup;
  // Lines kept by outcome(), in order.
  Lines outcome; // notifications, events, clipboard writes, diagnostics
  std::string clipboard_after;
  bool pasted;
};

class FailureTable : public EnhanceFlowTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(FailureTable, Row) {
  GetParam().setup(*this);
  press();
  EXPECT_EQ(outcome(), GetParam().outcome);
  EXPECT_EQ(clipboard.text, GetParam().clipboard_after);
  EXPECT_EQ(log.contains("app: paste \"Enhanced prompt\""), GetParam().pasted);
  EXPECT_FALSE(running());
}

const std::string kRestore = "clipboard: offer UTF8_STRING";

// The refusing and dropping main-thread rows expect only the marker, the restore and a diagnostic:
// no started event and no notification, which only follow a copy chord that ran. Rows that leave
// the reply on the clipboard expect no restore line.
INSTANTIATE_TEST_SUITE_P(
    Flow, FailureTable,
    ::testing::Values(
        FailureRow{"SentinelWriteFails",
                   [](EnhanceFlowTest& t) {
                     // The marker write fails, so nothing on the clipboard changed: no restore, no
                     // notification and no event, only the error chain in the diagnostic.
                     t.clipboard.failing_text_writes.emplace("__VL_SENTINEL_a3f9c2e4__", Error(kClipOccupied));
                   },
                   {kSentinelWrite + " failed",
                    std::string("diag: enhance flow error: write sentinel\n\nCaused by:\n    0: write clipboard "
                                "text\n    1: ") +
                        kClipOccupied},
                   "old text",
                   false},
        FailureRow{"CopyChordNotHandedOver",
                   [](EnhanceFlowTest& t) { t.main_kind = MainKind::Refusing; },
                   {kSentinelWrite, kRestore, "diag: enhance flow error: run_on_main_thread: event loop has exited"},
                   "old text",
                   false},
        FailureRow{"CopyChordDroppedUnrun",
                   [](EnhanceFlowTest& t) { t.main_kind = MainKind::Dropping; },
                   {kSentinelWrite, kRestore,
                    "diag: enhance flow error: main thread channel timeout: channel is empty and sending half is "
                    "closed"},
                   "old text",
                   false},
        FailureRow{"CopyChordStepFails",
                   [](EnhanceFlowTest& t) {
                     // Unlike the main-thread rows, a failing key step also produces a
                     // notification and a failed event before the restore.
                     t.injectors.failures = {{"c down", "no key for c"}};
                   },
                   {kSentinelWrite, "notify: Veltrik — error / no key for c", "event: enhance:failed \"no key for c\"",
                    kRestore, "diag: enhance flow error: C press\n\nCaused by:\n    no key for c"},
                   "old text",
                   false},
        FailureRow{"NothingSelected",
                   [](EnhanceFlowTest& t) { t.selection.reset(); },
                   {kSentinelWrite, "event: enhance:started null",
                    "diag: [copy] no copied text after 600ms; waiting 900ms more",
                    "notify: Veltrik / Select text first, then press your hotkey.",
                    "event: enhance:failed \"" + kNoSelection + "\"", kRestore,
                    "diag: enhance flow error: " + kNoSelection},
                   "old text",
                   false},
        FailureRow{"EnhancerFails",
                   [](EnhanceFlowTest& t) {
                     // The notification and event show only the outermost message; the diagnostic
                     // prints the whole chain under "Caused by".
                     t.enhancer.answer = Result<std::string>(Error("HTTP 500").wrap("call anthropic"));
                   },
                   {kSentinelWrite, "event: enhance:started null", "notify: Veltrik — error / call anthropic",
                    "event: enhance:failed \"call anthropic\"", kRestore,
                    "diag: enhance flow error: call anthropic\n\nCaused by:\n    HTTP 500"},
                   "old text",
                   false},
        // A whole HTML error page with a stray byte: the person sees its start, valid UTF-8.
        FailureRow{
            "HugeErrorPageIsCappedForPeople",
            [](EnhanceFlowTest& t) {
              // The person-facing text keeps 300 characters before the ellipsis: 22 for "HTTP 502
              // Bad Gateway: ", one U+FFFD for the stray \xff byte, 6 for "<html>" and 271 x's.
              // The diagnostic keeps the raw message byte for byte.
              t.enhancer.answer =
                  Result<std::string>(Error("HTTP 502 Bad Gateway: \xff<html>" + std::string(50000, 'x') + "</html>"));
            },
            {kSentinelWrite, "event: enhance:started null",
             "notify: Veltrik — error / HTTP 502 Bad Gateway: \uFFFD<html>" + std::string(271, 'x') + "…",
             "event: enhance:failed \"HTTP 502 Bad Gateway: \uFFFD<html>" + std::string(271, 'x') + "…\"", kRestore,
             "diag: enhance flow error: HTTP 502 Bad Gateway: \xff<html>" + std::string(50000, 'x') + "</html>"},
            "old text",
            false},
        FailureRow{
            "ShellCommandHeldBack",
            [](EnhanceFlowTest& t) { t.enhancer.answer = Result<std::string>(std::string("\n  sudo rm -rf /tmp/x")); },
            {kSentinelWrite, "event: enhance:started null", "clipboard: write_text \"\n  sudo rm -rf /tmp/x\"",
             "notify: Veltrik — preview required / Enhanced output looks like a shell command. Saved to "
             "clipboard but not pasted.",
             "event: enhance:copied \"\\n  sudo rm -rf /tmp/x\""},
            "\n  sudo rm -rf /tmp/x",
            false},
        // Not saved anywhere: said so, and the clipboard is as it was before the press.
        FailureRow{"ShellCommandWriteFailsIsReportedAndRestored",
                   [](EnhanceFlowTest& t) {
                     // Unlike ShellCommandHeldBack, whose written reply stays with no restore,
                     // here the write fails too. Nothing holds the reply, so the run fails and
                     // restores the snapshot.
                     t.enhancer.answer = Result<std::string>(std::string("$ make"));
                     t.clipboard.failing_text_writes.emplace("$ make", Error(kClipOccupied));
                   },
                   {kSentinelWrite, "event: enhance:started null", "clipboard: write_text \"$ make\" failed",
                    "notify: Veltrik — error / Enhanced output looks like a shell command. It was not pasted and "
                    "could not be put on the clipboard: write clipboard text",
                    "event: enhance:failed \"Enhanced output looks like a shell command. It was not pasted and could "
                    "not be put on the clipboard: write clipboard text\"",
                    kRestore,
                    std::string("diag: enhance flow error: write enhanced to clipboard\n\nCaused by:\n    0: write "
                                "clipboard text\n    1: ") +
                        kClipOccupied},
                   "old text",
                   false},
        FailureRow{"EnhancedWriteFails",
                   [](EnhanceFlowTest& t) {
                     // clipboard_unknown_error builds the clipboard's message; the user sees it
                     // after the run's own explanation, and the diagnostic under its chain.
                     t.clipboard.failing_text_writes.emplace(
                         "Enhanced prompt",
                         Error(clipboard_unknown_error("Could not place the specified text to the clipboard")));
                   },
                   {kSentinelWrite, "event: enhance:started null", "clipboard: write_text \"Enhanced prompt\" failed",
                    "notify: Veltrik — error / The enhanced prompt could not be put on the clipboard, so nothing was "
                    "pasted: Unknown error while interacting with the clipboard: Could not place the specified text "
                    "to the clipboard",
                    "event: enhance:failed \"The enhanced prompt could not be put on the clipboard, so nothing was "
                    "pasted: Unknown error while interacting with the clipboard: Could not place the specified text "
                    "to the clipboard\"",
                    kRestore,
                    "diag: enhance flow error: write enhanced to clipboard\n\nCaused by:\n    0: write clipboard "
                    "text\n    1: Unknown error while interacting with the clipboard: Could not place the specified "
                    "text to the clipboard"},
                   "old text",
                   false},
        FailureRow{"PasteChordFails",
                   [](EnhanceFlowTest& t) {
                     // The paste key fails after the reply was written, so the reply stays and the
                     // user is told to paste by hand. This ends as copied, with no restore.
                     t.injectors.failures = {{"v down", "no key for v"}};
                   },
                   {kSentinelWrite, "event: enhance:started null", "clipboard: write_text \"Enhanced prompt\"",
                    "diag: paste chord failed (V press\n\nCaused by:\n    no key for v); the text stays on the "
                    "clipboard",
                    "notify: Veltrik / The enhanced prompt is on the clipboard: it could not be pasted. Paste it "
                    "with ctrl+v.",
                    "event: enhance:copied \"Enhanced prompt\""},
                   "Enhanced prompt",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnhanceFlowTest, NothingSelectedWaits600Then900AfterThePauses) {
  selection.reset();
  press();
  // 150 + 120, then reads until 620 > 600 and 920 > 900 have passed.
  EXPECT_EQ(clock.elapsed_ms(), 150 + 120 + 620 + 920);
  EXPECT_EQ(log.only({"key: c down"}).size(), 1u); // no keys between the two waits
}

TEST_F(EnhanceFlowTest, PasteChordFailureStillWaitsBeforeTheEnd) {
  injectors.failures = {{"v down", "no key for v"}};
  press();
  // Keeps diagnostics, sleeps and run events, enough to see what follows the failed paste key.
  auto tail = log.only({"diag:", "sleep", "event: enhance:"});
  ASSERT_GE(tail.size(), 3u);
  EXPECT_EQ(
      Lines(tail.end() - 3, tail.end()),
      (Lines{"diag: paste chord failed (V press\n\nCaused by:\n    no key for v); the text stays on the clipboard",
             "sleep 250", "event: enhance:copied \"Enhanced prompt\""}));
}

TEST_F(EnhanceFlowTest, ReentryGetsOneLinePerPressAndKeyUpIsIgnored) {
  // Holding the run at the enhancer keeps it running while the later presses arrive.
  enhancer.answer.reset(); // the run waits for the enhancer
  press();
  ASSERT_TRUE(running());
  // A key-up during a run is ignored without any diagnostic; only the two further presses log one
  // each.
  press(HotkeyState::Released);
  press();
  press();
  EXPECT_EQ(log.only({"diag:"}), (Lines{"diag: hotkey re-entry ignored — enhance flow already running",
                                        "diag: hotkey re-entry ignored — enhance flow already running"}));
  EXPECT_EQ(enhancer.calls.size(), 1u);

  // A plain string converts to a successful Result.
  std::exchange(enhancer.pending, {})(std::string("Enhanced prompt"));
  EXPECT_FALSE(running());
  enhancer.answer = Result<std::string>(std::string("again"));
  // Once the first run has ended, a new press starts a full run with a second enhancer call.
  press();
  EXPECT_EQ(enhancer.calls.size(), 2u);
  EXPECT_TRUE(log.contains("app: paste \"again\""));
}

// The portal's permission to type keys is missing: the user learns what to do, and
// nothing of the run happens (no marker on the clipboard, no key).
TEST_F(EnhanceFlowTest, NoWayToTypeKeysTellsTheUserAndStartsNoRun) {
  // When keys can't be typed, the message goes to the diagnostic, a notification and a failed
  // event, and nothing else happens: no marker and no keys.
  injectors.not_ready = "Allow it in the dialog shown now, then press the hotkey again.";
  press();
  EXPECT_EQ(log.entries(), (Lines{"diag: [keys] Allow it in the dialog shown now, then press the hotkey again.",
                                  "notify: Veltrik — error / Allow it in the dialog shown now, then press the hotkey "
                                  "again.",
                                  "event: enhance:failed \"Allow it in the dialog shown now, then press the hotkey "
                                  "again.\""}));
  EXPECT_FALSE(running());
  injectors.not_ready.reset();
  // The check is repeated on every press, so clearing not_ready lets the next one run normally.
  press();
  EXPECT_TRUE(log.contains("app: paste \"Enhanced prompt\""));
}

TEST_F(EnhanceFlowTest, KeyUpAloneStartsNothing) {
  press(HotkeyState::Released);
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(EnhanceFlowTest, PresetIsCopiedAtTheStart) {
  enhancer.answer.reset();
  // Wraps the default app behaviour so the copy still happens after the preset changes.
  auto app = injectors.on_event;
  injectors.on_event = [&](const std::string& ev) {
    if (ev == "c down") state.set_preset("code"); // changed from the tray mid-run
    app(ev);
  };
  press();
  state.set_preset("verbose");
  std::exchange(enhancer.pending, {})(std::string("Enhanced prompt"));
  ASSERT_EQ(enhancer.calls.size(), 1u);
  // Both later changes are ignored: the preset was read before the copy chord was typed.
  EXPECT_EQ(enhancer.calls[0], (std::pair<std::string, std::string>{"rough draft", "concise"}));
}

TEST_F(EnhanceFlowTest, CapturedTextIsPassedUntrimmed) {
  selection = "  draft with spaces \n";
  press();
  ASSERT_EQ(enhancer.calls.size(), 1u);
  // Leading and trailing spaces and the newline reach the enhancer as copied.
  EXPECT_EQ(enhancer.calls[0].first, "  draft with spaces \n");
}

// No worker waits for the network: the answer, from another thread, only queues the rest.
TEST_F(EnhanceFlowTest, EnhancerAnswerHandsTheRunBackToTheTaskRunner) {
  enhancer.answer.reset();
  EnhanceFlow flow(deps(tasks_manual));
  flow.on_hotkey_event(HotkeyState::Pressed);
  // Nothing is logged yet, not even the marker write.
  EXPECT_TRUE(log.entries().empty()); // the press handler only queued the run
  ASSERT_EQ(tasks_manual.queued(), 1u);
  // Runs the queued task up to the enhancer call, after which the flow waits without holding a
  // queued task.
  tasks_manual.run_all();
  ASSERT_TRUE(enhancer.pending);
  EXPECT_EQ(tasks_manual.queued(), 0u);
  EXPECT_TRUE(flow.running());

  const auto before = log.entries().size();
  // The answer arrives on its own thread and only queues a continuation, logging nothing there.
  std::thread io([cb = std::exchange(enhancer.pending, {})] { cb(std::string("Enhanced prompt")); });
  io.join();
  EXPECT_EQ(log.entries().size(), before); // nothing of the run happened on the I/O thread
  EXPECT_EQ(tasks_manual.queued(), 1u);

  // The queued continuation pastes, restores and ends the run on the runner's thread.
  tasks_manual.run_all();
  EXPECT_EQ(log.only({"event:"}).back(), "event: enhance:done \"Enhanced prompt\"");
  EXPECT_FALSE(flow.running());
}

TEST_F(EnhanceFlowTest, ASecondAnswerIsIgnored) {
  enhancer.answer.reset();
  press();
  auto cb = std::exchange(enhancer.pending, {});
  cb(std::string("Enhanced prompt"));
  // The same callback called again with a failure is ignored: no failed event, no diagnostic, and
  // a single offer.
  cb(Error("late failure"));
  EXPECT_EQ(log.only({"event: enhance:done", "event: enhance:failed", "diag:"}),
            (Lines{"event: enhance:done \"Enhanced prompt\""}));
  EXPECT_EQ(log.only({"clipboard: offer"}).size(), 1u) << "put back once, by the first answer's run";
}

TEST_F(EnhanceFlowTest, DroppedEnhancerCallbackStillEndsTheRun) {
  enhancer.answer.reset();
  press();
  enhancer.pending = nullptr; // the enhancer lost the request
  // With inline tasks the full failure is already logged right after the callback is destroyed
  // uncalled.
  EXPECT_EQ(outcome(), (Lines{kSentinelWrite, "event: enhance:started null",
                              "notify: Veltrik — error / the enhancer returned no result",
                              "event: enhance:failed \"the enhancer returned no result\"", kRestore,
                              "diag: enhance flow error: the enhancer returned no result"}));
  EXPECT_EQ(clipboard.text, "old text");
  EXPECT_FALSE(running());
}

// Quitting: the run ends as a failure without waiting for the enhancer or the copy, puts the
// clipboard back, notifies nobody, and only then reports the flow idle. Later presses and a
// late answer change nothing.
enum class QuitAt { NoRun, BeforeTheRunStarts, WhileWaitingForTheCopy, WhileWaitingForTheEnhancer };
struct QuitRow {
  const char* name;
  QuitAt at;
  Lines outcome;
};

class QuitDuringARun : public EnhanceFlowTest, public ::testing::WithParamInterface<QuitRow> {};

const char* const kQuitFailure = "diag: enhance flow error: Veltrik is quitting";

TEST_P(QuitDuringARun, Row) {
  const QuitRow& row = GetParam();
  enhancer.answer.reset();
  EnhanceFlow flow(deps(tasks_manual));
  // Counts calls of the idle callback given to stop; every row expects exactly one, even after
  // later presses.
  int idle = 0;
  // Keeps quit to one call, since the copy wait logs many 20 ms sleeps.
  bool asked = false;
  auto quit = [&] {
    asked = true;
    flow.stop([&] { ++idle; });
  };
  if (row.at == QuitAt::WhileWaitingForTheCopy) {
    selection.reset(); // the application never copies
    // A 20 ms sleep occurs only while waiting for the copy, so the first one quits mid-wait.
    clock.on_sleep = [&](long long ms) {
      if (ms == 20 && !asked) quit();
    };
  }
  if (row.at == QuitAt::NoRun) {
    // With no run, stop calls the idle callback before returning.
    quit();
    EXPECT_EQ(idle, 1);
  } else {
    flow.on_hotkey_event(HotkeyState::Pressed);
    // Stopping before the queued run starts fails it with only the quit diagnostic: no marker is
    // written.
    if (row.at == QuitAt::BeforeTheRunStarts) quit();
    tasks_manual.run_all();
    if (row.at == QuitAt::WhileWaitingForTheEnhancer) {
      ASSERT_TRUE(enhancer.pending);
      quit();
      // Stop does not wait for the pending answer; draining the queue finishes the run as a
      // failure.
      tasks_manual.run_all();
    }
  }
  EXPECT_EQ(idle, 1);
  EXPECT_FALSE(flow.running());
  EXPECT_EQ(outcome(), row.outcome);
  EXPECT_EQ(clipboard.text, "old text");

  // The late answer and a fresh press after quitting change nothing but one extra diagnostic line.
  if (enhancer.pending) std::exchange(enhancer.pending, {})(std::string("Enhanced prompt"));
  flow.on_hotkey_event(HotkeyState::Pressed);
  tasks_manual.run_all();
  EXPECT_EQ(outcome(), concat({row.outcome, {"diag: hotkey ignored — Veltrik is quitting"}}));
  EXPECT_EQ(clipboard.text, "old text");
  EXPECT_EQ(idle, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Flow, QuitDuringARun,
    ::testing::Values(QuitRow{"NoRun", QuitAt::NoRun, {}},
                      QuitRow{"BeforeTheRunStarts", QuitAt::BeforeTheRunStarts, {kQuitFailure}},
                      QuitRow{"WhileWaitingForTheCopy",
                              QuitAt::WhileWaitingForTheCopy,
                              {kSentinelWrite, "event: enhance:started null",
                               "event: enhance:failed \"Veltrik is quitting\"", kRestore, kQuitFailure}},
                      QuitRow{"WhileWaitingForTheEnhancer",
                              QuitAt::WhileWaitingForTheEnhancer,
                              {kSentinelWrite, "event: enhance:started null",
                               "event: enhance:failed \"Veltrik is quitting\"", kRestore, kQuitFailure}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnhanceFlowTest, EmptyClipboardIsClearedOnFailure) {
  // No text means an empty snapshot, so restoring after the failure clears the clipboard.
  clipboard.text.reset();
  enhancer.answer = Result<std::string>(Error("boom"));
  press();
  EXPECT_TRUE(log.contains("clipboard: clear"));
  EXPECT_TRUE(clipboard.contents().empty()); // neither the marker nor the copied selection
}

TEST_F(EnhanceFlowTest, EveryTargetIsPutBackOnFailure) {
  // The length 11 is passed explicitly so the embedded zero bytes stay in the string.
  clipboard.image = ClipboardImage{0, 0, std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)};
  clipboard.others = {{"text/html", "<b>old</b>"}, {"text/uri-list", "file:///home/u/a.txt"}};
  const auto before = clipboard.contents();
  selection.reset();
  press();
  // Every saved format goes back in a single offer, text first, then the image, then the others.
  EXPECT_TRUE(log.contains("clipboard: offer UTF8_STRING,image/png,text/html,text/uri-list"));
  EXPECT_EQ(clipboard.contents(), before);
}

TEST_F(EnhanceFlowTest, ImageIsPutBackByteForByte) {
  clipboard.text.reset();
  // read_clipboard_contents alone errors when formats can't be listed, yet the run still saves and
  // restores the image here.
  clipboard.formats_supported = false; // only the image form is saved
  const ClipboardImage png{3, 2, std::string("\x89PNG\r\n\x1a\n\0\xff\x01", 11)};
  clipboard.image = png;
  enhancer.answer = Result<std::string>(Error("boom"));
  press();
  ASSERT_TRUE(clipboard.image.has_value());
  EXPECT_EQ(clipboard.image->bytes, png.bytes);
  EXPECT_EQ(clipboard.image->width, 3u);
  // No text form appears where none was held before the press.
  EXPECT_EQ(clipboard.text, std::nullopt);
}

} // namespace
} // namespace vl
