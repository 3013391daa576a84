#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes.h"
#include "hotkey/key_chord.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::FakeInjectorFactory;
using test::Log;
using Lines = std::vector<std::string>;

// Both sides of every modifier the user may still hold, let go before any chord.
const Lines kReleases{"key: Shift up", "key: Shift_R up", "key: Control up", "key: Control_R up",       "key: Alt up",
                      "key: Alt_R up", "key: Super up",   "key: Super_R up", "key: ISO_Level3_Shift up"};

Lines with_releases(Lines rest) {
  Lines out = kReleases;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(KeyChord, ReleasesModifiersFirstThenTypesTheChord) {
  for (auto [chord, l] : {std::pair{Chord::Copy, "c"}, std::pair{Chord::Paste, "v"}}) {
    Log log;
    FakeInjectorFactory injectors(log);
    test::InlineMain main;
    const std::string letter = l;
    ASSERT_TRUE(send_key_chord(main, injectors, chord).ok());
    EXPECT_EQ(log.entries(), with_releases({"key: Control down", "key: " + letter + " down", "key: " + letter + " up",
                                            "key: Control up", "key: injector dropped"}));
  }
}

TEST(KeyChord, ApplicationChordsPressModifiersInOrderAndReleaseInReverse) {
  struct Case {
    const char* chord;
    Chord which;
    Lines keys;
  };
  for (const Case& c :
       {Case{"ctrl+shift+c",
             Chord::Copy,
             {"key: Control down", "key: Shift down", "key: c down", "key: c up", "key: Shift up", "key: Control up"}},
        Case{"shift+Insert",
             Chord::Paste,
             {"key: Shift down", "key: Insert down", "key: Insert up", "key: Shift up"}}}) {
    Log log;
    FakeInjectorFactory injectors(log);
    test::InlineMain main;
    ASSERT_TRUE(send_key_chord(main, injectors, c.which, *parse_key_chord(c.chord)).ok()) << c.chord;
    Lines expected = c.keys;
    expected.push_back("key: injector dropped");
    EXPECT_EQ(log.entries(), with_releases(expected)) << c.chord;
  }
}

TEST(KeyChord, WaitsOnTheLoopTimerUntilTheUsersModifiersAreUp) {
  Log log;
  FakeInjectorFactory injectors(log);
  test::FakeModifiers held(log);
  held.polls = 3;
  test::InlineMain main;
  main.on_delay = [&](std::chrono::milliseconds d) { log.add("timer " + std::to_string(d.count())); };
  ChordOptions options;
  options.held = &held;
  ASSERT_TRUE(send_key_chord(main, injectors, Chord::Copy, *parse_key_chord("ctrl+c"), options).ok());
  Lines expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {"modifiers: held", "timer 10"});
  expected.push_back("modifiers: free");
  const Lines chord =
      with_releases({"key: Control down", "key: c down", "key: c up", "key: Control up", "key: injector dropped"});
  expected.insert(expected.end(), chord.begin(), chord.end());
  EXPECT_EQ(log.entries(), expected);
}

TEST(KeyChord, ModifiersHeldPastTheLimitAreReleasedAndTheChordGoesOut) {
  Log log;
  FakeInjectorFactory injectors(log);
  test::FakeModifiers held(log);
  held.polls = 1000;
  test::InlineMain main;
  long long waited = 0;
  main.on_delay = [&](std::chrono::milliseconds d) { waited += d.count(); };
  ChordOptions options;
  options.held = &held;
  ASSERT_TRUE(send_key_chord(main, injectors, Chord::Paste, *parse_key_chord("ctrl+v"), options).ok());
  EXPECT_EQ(waited, 1000);
  EXPECT_EQ(log.only({"key:"}), with_releases({"key: Control down", "key: v down", "key: v up", "key: Control up",
                                               "key: injector dropped"}));
}

TEST(KeyChord, PrecheckRefusalSendsNoKey) {
  Log log;
  FakeInjectorFactory injectors(log);
  test::InlineMain main;
  ChordOptions options{[] { return Status(Error("focus moved")); }};
  Status st = send_key_chord(main, injectors, Chord::Paste, *parse_key_chord("ctrl+v"), options);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "focus moved");
  EXPECT_TRUE(log.entries().empty());
}

struct StepFailure {
  Chord chord;
  const char* failing_event;
  const char* report;  // what the run gets back
  Lines after_failure; // key events once the step failed
};

class KeyChordStepFails : public ::testing::TestWithParam<StepFailure> {};

TEST_P(KeyChordStepFails, StopsAndNamesTheStep) {
  Log log;
  FakeInjectorFactory injectors(log);
  injectors.failures = {{GetParam().failing_event, "no key for it"}};
  test::InlineMain main;
  Status st = send_key_chord(main, injectors, GetParam().chord);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().report(), GetParam().report);
  auto entries = log.entries();
  ASSERT_GE(entries.size(), kReleases.size());
  EXPECT_EQ(Lines(entries.begin() + long(kReleases.size()), entries.end()), GetParam().after_failure);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KeyChordStepFails,
    ::testing::Values(StepFailure{Chord::Copy,
                                  "Control down",
                                  "mod press (copy)\n\nCaused by:\n    no key for it",
                                  {"key: injector dropped"}},
                      // Control was pressed: dropping the injector lets go of it.
                      StepFailure{Chord::Copy,
                                  "c down",
                                  "C press\n\nCaused by:\n    no key for it",
                                  {"key: Control down", "key: Control up (on drop)", "key: injector dropped"}},
                      StepFailure{Chord::Copy,
                                  "c up",
                                  "C release\n\nCaused by:\n    no key for it",
                                  {"key: Control down", "key: c down", "key: Control up (on drop)",
                                   "key: c up (on drop)", "key: injector dropped"}},
                      StepFailure{Chord::Copy,
                                  "Control up#2",
                                  "mod release (copy)\n\nCaused by:\n    no key for it",
                                  {"key: Control down", "key: c down", "key: c up", "key: Control up (on drop)",
                                   "key: injector dropped"}},
                      StepFailure{Chord::Paste,
                                  "Control down",
                                  "mod press (paste)\n\nCaused by:\n    no key for it",
                                  {"key: injector dropped"}},
                      StepFailure{Chord::Paste,
                                  "v down",
                                  "V press\n\nCaused by:\n    no key for it",
                                  {"key: Control down", "key: Control up (on drop)", "key: injector dropped"}},
                      StepFailure{Chord::Paste,
                                  "v up",
                                  "V release\n\nCaused by:\n    no key for it",
                                  {"key: Control down", "key: v down", "key: Control up (on drop)",
                                   "key: v up (on drop)", "key: injector dropped"}},
                      StepFailure{Chord::Paste,
                                  "Control up#2",
                                  "mod release (paste)\n\nCaused by:\n    no key for it",
                                  {"key: Control down", "key: v down", "key: v up", "key: Control up (on drop)",
                                   "key: injector dropped"}}));

TEST(KeyChord, FailedModifierReleasesBeforehandAreIgnored) {
  Log log;
  FakeInjectorFactory injectors(log);
  injectors.failures = {{"Shift up", "x"},     {"Shift_R up", "x"}, {"Control up#1", "x"},
                        {"Control_R up", "x"}, {"Alt up", "x"},     {"Alt_R up", "x"},
                        {"Super up", "x"},     {"Super_R up", "x"}, {"ISO_Level3_Shift up", "x"}};
  test::InlineMain main;
  EXPECT_TRUE(send_key_chord(main, injectors, Chord::Copy).ok());
  EXPECT_EQ(log.entries(),
            (Lines{"key: Control down", "key: c down", "key: c up", "key: Control up", "key: injector dropped"}));
}

TEST(KeyChord, MainThreadRefusingTheTask) {
  Log log;
  FakeInjectorFactory injectors(log);
  test::RefusingMain main("event loop has exited");
  Status st = send_key_chord(main, injectors, Chord::Copy);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "run_on_main_thread: event loop has exited");
  EXPECT_TRUE(log.entries().empty());
}

TEST(KeyChord, BusyMainThreadTimesOutAndTheLateChordStillTypes) {
  Log log;
  FakeInjectorFactory injectors(log);
  test::HeldMain main;
  const auto t0 = std::chrono::steady_clock::now();
  Status st = send_key_chord(main, injectors, Chord::Copy, 50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "main thread channel timeout: timed out waiting on channel");
  EXPECT_TRUE(log.entries().empty());

  main.run_all(); // nobody waits for the result any more
  EXPECT_TRUE(log.contains("key: c down"));
}

TEST(KeyChord, TaskDroppedUnrunEndsTheWaitAtOnce) {
  Log log;
  FakeInjectorFactory injectors(log);
  test::DroppingMain dropping;
  Status st = send_key_chord(dropping, injectors, Chord::Paste, 10s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "main thread channel timeout: channel is empty and sending half is closed");

  // Also when the UI thread throws the task away while the worker is already waiting.
  test::HeldMain held;
  std::thread ui([&] {
    while (held.pending() == 0) std::this_thread::sleep_for(1ms);
    held.drop_all();
  });
  const auto t0 = std::chrono::steady_clock::now();
  st = send_key_chord(held, injectors, Chord::Paste, 10s);
  ui.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "main thread channel timeout: channel is empty and sending half is closed");
  EXPECT_TRUE(log.entries().empty());
}

TEST(KeyChord, ResultComesBackFromAnotherThread) {
  Log log;
  FakeInjectorFactory injectors(log);
  injectors.failures = {{"v down", "no key for v"}};
  test::HeldMain main;
  std::thread ui([&] {
    while (main.pending() == 0) std::this_thread::sleep_for(1ms);
    main.run_all();
  });
  Status st = send_key_chord(main, injectors, Chord::Paste, 10s);
  ui.join();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "V press");
}

} // namespace
} // namespace vl
