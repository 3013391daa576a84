#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/endpoints.h"
#include "engine/messages.h"
#include "server/openai_upstream.h"
#include "server/options.h"

using namespace vl;
using namespace vl::server;

namespace {

MessagesRequest program_request(const char* preset, const char* draft) {
  return *PromptLibrary::build_request(ENHANCE_MODEL, preset, draft);
}

// What the desktop program makes of the service's answer: (ok, text shown or pasted).
std::pair<bool, std::string> program_reads(int status, const std::string& body) {
  HttpOutcome o;
  o.status = status;
  o.body = body;
  auto r = read_messages_reply(o);
  return r ? std::pair{true, *r} : std::pair{false, r.error().message()};
}

} // namespace

TEST(OpenAiUpstream, TheProgramsRequestBecomesSystemAndUserMessages) {
  const auto req = program_request("concise", "Напиши план поездки в Казань");
  auto translated = openai_request(*write_messages_body(req), "qwen3:8b");
  ASSERT_TRUE(translated.ok()) << translated.error().message();
  const auto j = nlohmann::ordered_json::parse(*translated);
  const nlohmann::ordered_json want = {
      {"model", "qwen3:8b"},
      {"messages",
       {{{"role", "system"}, {"content", req.system}}, {{"role", "user"}, {"content", req.message.content}}}},
      {"max_tokens", ENHANCE_MAX_TOKENS},
      {"stream", false}};
  EXPECT_EQ(j, want);
  EXPECT_FALSE(openai_request("{\"model\":\"x\"}", "m").ok());
}

TEST(OpenAiUpstream, AnswersAsTheProgramReadsThem) {
  const std::string context =
      R"({"error":{"code":400,"message":"request (9053 tokens) exceeds the available context size (8192 tokens), )"
      R"(try increasing it","type":"exceed_context_size_error","n_prompt_tokens":9053,"n_ctx":8192}})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    int want_status;
    const char* reason; // "" for an answer
    std::string shown;  // the text pasted, or the message shown
  } cases[] = {
      {"llama-server answer", 200,
       R"({"choices":[{"finish_reason":"stop","index":0,"message":{"role":"assistant","content":"Структура: цель."}}],)"
       R"("model":"tiny","object":"chat.completion"})",
       200, "", "Структура: цель."},
      {"reasoning left out", 200,
       R"({"choices":[{"message":{"role":"assistant","reasoning_content":"let me think","content":"Answer"}}]})", 200,
       "", "Answer"},
      {"think block left out", 200, R"({"choices":[{"message":{"content":"<think>plan</think>\n\nAnswer"}}]})", 200, "",
       "Answer"},
      {"empty content", 200, R"({"choices":[{"message":{"content":""}}]})", 502, "upstream_bad_reply",
       "The enhancement service's model gave no usable answer (The model gave an empty answer): try again."},
      {"no choices", 200, "{}", 502, "upstream_bad_reply",
       "The enhancement service's model gave no usable answer (no choices in the model's reply): try again."},
      {"llama-server loading", 503, R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})",
       503, "upstream_loading", "The enhancement service's model is still loading: try again in a moment."},
      {"llama-server key refused", 401,
       R"({"error":{"message":"Invalid API Key","type":"authentication_error","code":401}})", 502, "upstream_refused",
       "The enhancement service's model server refused the service's API key: tell its administrator."},
      {"ollama unknown model", 404,
       R"({"error":{"message":"model \"qwen3:8b\" not found, try pulling it first","type":"api_error","param":null,)"
       R"("code":null}})",
       502, "upstream_model",
       "The enhancement service's model server has no model \"qwen3:8b\": tell its administrator."},
      {"llama-server context exceeded", 400, context, 400, "context_exceeded",
       "The draft does not fit in the enhancement service's model: shorten it."},
      {"wrong path", 404, "404 page not found", 502, "upstream_not_found",
       "The enhancement service's model server answers no chat completions at its address: tell its administrator."},
      {"other failure", 500, R"({"error":{"code":500,"message":"out of memory","type":"server_error"}})", 502,
       "upstream_error", "The enhancement service's model server failed (status 500: out of memory)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = messages_reply(c.status, c.body, "qwen3:8b");
    const int status = t.refusal ? t.refusal->status : 200;
    const std::string body = t.refusal ? refusal_body(*t.refusal) : t.body;
    EXPECT_EQ(status, c.want_status);
    EXPECT_EQ(t.refusal ? t.refusal->reason : "", c.reason);
    EXPECT_EQ(program_reads(status, body), std::pair(*c.reason == 0, c.shown));
  }
}

TEST(OpenAiUpstream, CommandLine) {
  auto ok = parse_options({"--upstream-kind", "openai", "--upstream", "http://127.0.0.1:8080/v1", "--model", "tiny"});
  ASSERT_TRUE(std::holds_alternative<Options>(ok));
  const auto& o = std::get<Options>(ok);
  EXPECT_EQ(o.upstream, "http://127.0.0.1:8080/v1/chat/completions");
  EXPECT_EQ(o.upstream_kind, UpstreamKind::OpenAi);
  EXPECT_EQ(o.model, "tiny");
  auto no_path = parse_options({"--upstream-kind=openai", "--upstream=http://[::1]:11434", "--model=qwen3:8b"});
  ASSERT_TRUE(std::holds_alternative<Options>(no_path));
  EXPECT_EQ(std::get<Options>(no_path).upstream, "http://[::1]:11434/v1/chat/completions");

  struct Bad {
    std::vector<std::string> args;
    const char* first_line;
  } bad[] = {
      {{"--upstream-kind", "ollama"}, "veltrik-server: --upstream-kind wants anthropic or openai"},
      {{"--upstream-kind", "openai", "--model", "m"},
       "veltrik-server: --upstream-kind openai needs --upstream, the model server's base URL"},
      {{"--upstream-kind", "openai", "--upstream", "http://127.0.0.1:8080/v1"},
       "veltrik-server: --upstream-kind openai needs --model NAME"},
      {{"--model", "m"}, "veltrik-server: --model is for --upstream-kind openai"},
      {{"--upstream-kind", "openai", "--upstream", "http://192.168.1.5:8080/v1", "--model", "m"},
       "veltrik-server: --upstream: plain http is only allowed for loopback hosts"},
  };
  for (const auto& b : bad) {
    auto r = parse_options(b.args);
    ASSERT_TRUE(std::holds_alternative<Exit>(r));
    const auto& e = std::get<Exit>(r);
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.out.substr(0, e.out.find('\n')), b.first_line);
  }
}
