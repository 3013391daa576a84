#include <gtest/gtest.h>

#include <thread>

#include "core/command_router.h"

using namespace vl;

namespace {

// Records where async bodies would run; runs them on a real thread.
class ThreadTasks final : public TaskRunner {
public:
  ~ThreadTasks() override {
    for (auto& t : threads) t.join();
  }
  void spawn(std::function<void()> task) override { threads.emplace_back(std::move(task)); }
  std::vector<std::thread> threads;
};

struct Outcome {
  bool done = false;
  Result<Json> value = Error("pending");
};

Reply capture(Outcome& o) {
  return [&o](Result<Json> r) {
    o.value = std::move(r);
    o.done = true;
  };
}

} // namespace

TEST(CommandRouter, UnknownNamesAndArgumentErrors) {
  ThreadTasks tasks;
  CommandRouter router(tasks);
  int ran = 0;
  router.add_sync("set_hotkey", {{"binding", ArgType::String}}, [&](const Json&) -> Result<Json> {
    ++ran;
    return Json(nullptr);
  });
  router.add_sync("enhance_text", {{"text", ArgType::String}, {"preset", ArgType::String}},
                  [&](const Json&) -> Result<Json> {
                    ++ran;
                    return Json("x");
                  });
  struct Case {
    std::string name;
    Json args;
    std::string error;
  } cases[] = {
      {"set_preset", {{"name", "code"}}, "Command set_preset not found"},
      {"Set_Hotkey", {{"binding", "F9"}}, "Command Set_Hotkey not found"},
      {"set_hotkey",
       {{"binding", 5}},
       "invalid args `binding` for command `set_hotkey`: invalid type: integer `5`, expected a string"},
      {"set_hotkey", Json::object(), "invalid args `binding` for command `set_hotkey`: missing field `binding`"},
      {"enhance_text", {{"text", "t"}}, "invalid args `preset` for command `enhance_text`: missing field `preset`"},
      {"enhance_text",
       {{"text", nullptr}, {"preset", "p"}},
       "invalid args `text` for command `enhance_text`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    Outcome o;
    router.dispatch(c.name, c.args, capture(o));
    ASSERT_TRUE(o.done) << c.name;
    ASSERT_FALSE(o.value.ok()) << c.name;
    EXPECT_EQ(o.value.error().message(), c.error);
  }
  EXPECT_EQ(ran, 0) << "no body runs for a rejected call";

  Outcome ok;
  router.dispatch("set_hotkey", {{"binding", ""}, {"extra", 1}}, capture(ok));
  ASSERT_TRUE(ok.value.ok()) << "empty strings and extra members are accepted by the decoder";
  EXPECT_TRUE(ok.value->is_null());
}

TEST(CommandRouter, SyncRunsInlineAsyncOnTheRunner) {
  ThreadTasks tasks;
  CommandRouter router(tasks);
  const auto caller = std::this_thread::get_id();
  std::thread::id sync_thread, async_thread;
  router.add_sync("s", {}, [&](const Json&) -> Result<Json> {
    sync_thread = std::this_thread::get_id();
    return Json(true);
  });
  router.add_async("a", {{"key", ArgType::String}}, [&](const Json& args, Reply reply) {
    async_thread = std::this_thread::get_id();
    reply(Json(args["key"]));
  });
  Outcome s;
  router.dispatch("s", Json::object(), capture(s));
  EXPECT_TRUE(s.done);
  EXPECT_EQ(sync_thread, caller);

  Outcome a;
  router.dispatch("a", {{"key", "v"}}, capture(a));
  for (auto& t : tasks.threads) t.join();
  tasks.threads.clear();
  ASSERT_TRUE(a.done);
  EXPECT_EQ(*a.value, Json("v"));
  EXPECT_NE(async_thread, caller);
}

TEST(CommandRouter, BodyErrorReachesThePageAsItsText) {
  ThreadTasks tasks;
  CommandRouter router(tasks);
  router.add_sync("set_hotkey", {{"binding", ArgType::String}},
                  [](const Json&) -> Result<Json> { return Error("Empty hotkey binding."); });
  Outcome o;
  router.dispatch("set_hotkey", {{"binding", " "}}, capture(o));
  EXPECT_EQ(o.value.error().message(), "Empty hotkey binding.");
}
