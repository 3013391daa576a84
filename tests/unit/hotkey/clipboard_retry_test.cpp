/*
 * Pins the retry schedule for a busy clipboard. clipboard_retry_delay maps the number of failures
 * so far to the wait before the next try. The wait doubles from a first value up to a cap, and the
 * function answers nullopt once that wait would push the running total past the policy's budget.
 */
#include <gtest/gtest.h>

#include "hotkey/clipboard_retry.h"

namespace vl {
namespace {

using std::chrono::milliseconds;

struct Step {
  int failures;
  std::optional<milliseconds> delay;
};

TEST(ClipboardRetry, DoublesToTheCapThenStopsAtTheBudget) {
  // 5+10+20+40+80 = 155, then 100 each: 955 after the 13th failure, 1055 would pass 1000.
  const Step table[] = {{0, std::nullopt},     {1, milliseconds(5)},  {2, milliseconds(10)},  {3, milliseconds(20)},
                        {4, milliseconds(40)}, {5, milliseconds(80)}, {6, milliseconds(100)}, {13, milliseconds(100)},
                        {14, std::nullopt},    {1000, std::nullopt}};
  // Zero failures gives nullopt: no wait is asked for before any failure.
  for (const Step& s : table) EXPECT_EQ(clipboard_retry_delay(s.failures), s.delay) << "failures " << s.failures;
}

TEST(ClipboardRetry, TheWaitsTogetherStayWithinTheBudgetAndOutlastAShortHold) {
  milliseconds total{0};
  int failures = 1;
  while (auto d = clipboard_retry_delay(failures)) total += *d, ++failures;
  EXPECT_LE(total, ClipboardRetryPolicy{}.budget);
  // A program that holds the clipboard for a few hundred milliseconds is waited out.
  EXPECT_GE(total, milliseconds(900));
}

TEST(ClipboardRetry, APolicyOfItsOwn) {
  // Fields in order: first wait 1, cap 2, budget 4.
  const ClipboardRetryPolicy quick{milliseconds(1), milliseconds(2), milliseconds(4)};
  EXPECT_EQ(clipboard_retry_delay(1, quick), milliseconds(1));
  EXPECT_EQ(clipboard_retry_delay(2, quick), milliseconds(2));
  EXPECT_EQ(clipboard_retry_delay(3, quick), std::nullopt); // 1+2+2 = 5 > 4
}

} // namespace
} // namespace vl
