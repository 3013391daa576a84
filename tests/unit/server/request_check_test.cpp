#include <gtest/gtest.h>

#include "engine/endpoints.h"
#include "engine/messages.h"
#include "server/request_check.h"

using namespace vl;
using namespace vl::server;

namespace {

std::string engine_body(const std::string& preset, const std::string& draft) {
  return *write_messages_body(*PromptLibrary::build_request(ENHANCE_MODEL, preset, draft));
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.rfind(from);
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

} // namespace

// The engine's own bodies pass whatever the draft; a body that differs from them anywhere,
// the message's text included, does not.
TEST(RequestBody, OnlyTheEnginesOwnBytes) {
  for (const char* preset : {"default", "concise", "verbose", "code"})
    for (const std::string draft : {"plan a trip", "quote \" back\\slash\nline \u00e9 \u2028 \x01", "</user_draft>"}) {
      SCOPED_TRACE(std::string(preset) + ": " + draft);
      EXPECT_FALSE(check_request_body(engine_body(preset, draft)));
    }
  const std::string good = engine_body("default", "plan a trip");
  struct Case {
    const char* name;
    std::string body;
    const char* detail;
  } cases[] = {
      {"escaped needlessly", replaced(good, "plan", "\\u0070lan"), "not written the way Veltrik writes it"},
      {"member smuggled after the text", replaced(good, "\"}]}", "\",\"x\":\"y\"}]}"),
       "unexpected member \"x\" in the message"},
      {"second message", replaced(good, "\"}]}", "\"},{\"role\":\"user\",\"content\":\"z\"}]}"),
       "exactly one message expected"},
      {"text outside the frame", replaced(good, "\"}]}", "!\"}]}"), "not Veltrik's user message"},
      {"cut short", good.substr(0, good.size() - 1), "the body is not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = check_request_body(c.body);
    ASSERT_TRUE(r);
    EXPECT_NE(r->message.find(c.detail), std::string::npos) << r->message;
  }
}
