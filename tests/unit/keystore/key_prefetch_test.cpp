#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keystore/key_prefetch.h"

using namespace vl;
using std::chrono::milliseconds;

namespace {

class StepClock final : public Clock {
public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point{} + at; }
  void sleep(milliseconds d) override { at += d; }
  milliseconds at{0};
};

// What is stored changes between steps; each read of the store is counted.
struct Store {
  std::optional<std::string> key;
  int reads = 0;
  KeyPrefetch::Read reader() {
    return [this] {
      ++reads;
      return key;
    };
  }
};

struct Row {
  const char* name;
  std::optional<std::string> at_fetch; // stored when fetched
  milliseconds later;                  // between the fetch and the read
  std::optional<std::string> at_read;  // stored when read
  std::optional<std::string> expected;
  int reads;
};

class Prefetch : public ::testing::TestWithParam<Row> {};

TEST_P(Prefetch, Row) {
  const Row& r = GetParam();
  Store store{r.at_fetch};
  StepClock clock;
  KeyPrefetch prefetch(store.reader(), clock, milliseconds(3000));
  prefetch.fetch();
  clock.sleep(r.later);
  store.key = r.at_read;
  EXPECT_EQ(prefetch.read(), r.expected);
  EXPECT_EQ(store.reads, r.reads);
}

INSTANTIATE_TEST_SUITE_P(
    KeyPrefetch, Prefetch,
    ::testing::Values(Row{"FreshKeyIsUsedWithoutAnotherRead", "sk-a", milliseconds(300), "sk-a", "sk-a", 1},
                      Row{"FreshAbsenceCountsToo", std::nullopt, milliseconds(3000), "sk-b", std::nullopt, 1},
                      Row{"StaleValueIsReadAgain", "sk-a", milliseconds(3001), "sk-b", "sk-b", 2},
                      Row{"StaleAbsenceIsReadAgain", std::nullopt, milliseconds(60000), "sk-b", "sk-b", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyPrefetchOnce, AKeptKeyServesOneReadOnly) {
  Store store{"sk-a"};
  StepClock clock;
  KeyPrefetch prefetch(store.reader(), clock);
  EXPECT_EQ(prefetch.read(), "sk-a"); // nothing fetched: read now
  prefetch.fetch();
  store.key = "sk-b";
  EXPECT_EQ(prefetch.read(), "sk-a");
  EXPECT_EQ(prefetch.read(), "sk-b"); // the next call reads the store again
  EXPECT_EQ(store.reads, 3);
}

} // namespace
