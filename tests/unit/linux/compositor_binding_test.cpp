#include <gtest/gtest.h>

#include "platform/linux/logic/compositor_binding.h"

using namespace vl;
using std::chrono::milliseconds;

TEST(CompositorBinding, RecognisesTheEnhanceCommand) {
  const struct {
    const char* command;
    bool runs;
  } cases[] = {
      {"exec veltrik --enhance", true},
      {"exec /usr/bin/veltrik --enhance", true},
      {"exec   veltrik  --enhance ", true},
      {"exec --no-startup-id env GDK_BACKEND=wayland veltrik --enhance", true},
      {"exec VELTRIK_TIMELINE=1 veltrik --enhance 2>>/tmp/log", true},
      {"exec 'veltrik --enhance'", false}, // one word to the shell: no such program
      {"exec veltrik --settings", false},
      {"exec veltrik-enhance --preset code", false},
      {"exec notify-send veltrik --enhance", false}, // another program's arguments
      {"exec foot -e veltrik", false},
      {"nop veltrik --enhance", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(runs_enhance(c.command), c.runs) << c.command;
}

TEST(CompositorBinding, ThePressSeenTwiceStartsOneRun) {
  const auto t0 = std::chrono::steady_clock::time_point{} + milliseconds(100000);
  const struct {
    const char* name;
    bool binding_first;
    milliseconds gap;
    bool second_starts;
  } cases[] = {
      {"event, then the process's request", true, milliseconds(45), false},
      {"request, then a late event", false, milliseconds(45), false},
      {"event with no request for a long time", true, PressPairing::kEchoWindow + milliseconds(1), true},
  };
  for (const auto& c : cases) {
    PressPairing p;
    const bool first = c.binding_first ? p.from_binding(t0) : p.from_request(t0);
    const bool second = c.binding_first ? p.from_request(t0 + c.gap) : p.from_binding(t0 + c.gap);
    EXPECT_TRUE(first) << c.name;
    EXPECT_EQ(second, c.second_starts) << c.name;
  }
}

TEST(CompositorBinding, TwoQuickPressesPairEachWithItsOwnEcho) {
  PressPairing p;
  const auto t0 = std::chrono::steady_clock::time_point{} + milliseconds(100000);
  EXPECT_TRUE(p.from_binding(t0));
  EXPECT_FALSE(p.from_request(t0 + milliseconds(40)));
  EXPECT_TRUE(p.from_binding(t0 + milliseconds(300)));
  EXPECT_FALSE(p.from_request(t0 + milliseconds(350)));
  // A request of its own (`veltrik --enhance` typed in a terminal) later on still runs.
  EXPECT_TRUE(p.from_request(t0 + milliseconds(5000)));
}
