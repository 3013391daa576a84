#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/endpoints.h"
#include "engine/openai_chat.h"

using namespace vl;

namespace {
HttpOutcome answered(long status, std::string body) {
  HttpOutcome o;
  o.status = status;
  o.body = std::move(body);
  return o;
}
HttpOutcome unanswered(TransportKind kind, const char* cause) {
  HttpOutcome o;
  o.send_error = Error(cause);
  o.kind = kind;
  return o;
}
const OpenAiTarget kOllama{"http://localhost:11434/v1", "llama3.2", 120, false};
const OpenAiTarget kLlama{"http://127.0.0.1:8080/v1/", "tiny", 45, true};
} // namespace

TEST(OpenAiChat, BodyHasSystemThenUserAndNoStreaming) {
  auto body = openai_chat_body("m", "sys\r\ntext", "user \"draft\"");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, R"({"model":"m","messages":[{"role":"system","content":"sys\r\ntext"},)"
                   R"({"role":"user","content":"user \"draft\""}],"max_tokens":2048,"stream":false})");
}

TEST(OpenAiChat, EndpointsBelowTheBaseUrl) {
  struct Case {
    const char* base;
    const char* chat;
    const char* models;
  } cases[] = {
      {"http://localhost:11434/v1", "http://localhost:11434/v1/chat/completions", "http://localhost:11434/v1/models"},
      {"http://localhost:8080/v1/", "http://localhost:8080/v1/chat/completions", "http://localhost:8080/v1/models"},
      {" http://localhost:11434 ", "http://localhost:11434/v1/chat/completions", "http://localhost:11434/v1/models"},
      {"https://gpu.lan/openai/v1", "https://gpu.lan/openai/v1/chat/completions", "https://gpu.lan/openai/v1/models"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openai_chat_url(c.base), c.chat) << c.base;
    EXPECT_EQ(openai_models_url(c.base), c.models) << c.base;
  }
}

TEST(OpenAiChat, ReplyContentWithoutReasoning) {
  struct Case {
    const char* body;
    bool ok;
    const char* text; // content, or the error message
  } cases[] = {
      {R"({"choices":[{"message":{"role":"assistant","content":"<role>x</role>"}}]})", true, "<role>x</role>"},
      // llama-server and Ollama put a reasoning model's thoughts beside the content.
      {R"({"choices":[{"message":{"content":"answer","reasoning_content":"secret thoughts"}}]})", true, "answer"},
      {R"({"choices":[{"message":{"content":"","reasoning_content":"only thoughts"}}]})", false,
       "The model gave an empty answer"},
      {R"({"choices":[{"message":{"content":"<think>\nplan\n</think>\n\nanswer\n"}}]})", true, "answer\n"},
      {R"({"choices":[{"message":{"content":"  <think>a</think>b"}}]})", true, "b"},
      // The template opened the block in the prompt: only its end comes back.
      {R"({"choices":[{"message":{"content":"plan</think>\n\nanswer"}}]})", true, "answer"},
      {R"({"choices":[{"message":{"content":"<think>cut off at the token limit"}}]})", false,
       "The model gave an empty answer"},
      {R"({"choices":[{"message":{"content":"text with <think>x</think> inside"}}]})", true,
       "text with <think>x</think> inside"},
      {R"({"choices":[{"message":{"content":"\n\nkept\n"}}]})", true, "\n\nkept\n"},
      {R"({"choices":[{"message":{"content":null}}]})", false, "The model gave an empty answer"},
      {R"({"choices":[]})", false, "no choices in the model's reply"},
      {R"({"content":[{"type":"text","text":"anthropic shape"}]})", false, "no choices in the model's reply"},
      {"<html>", false, "parse json"},
  };
  for (const auto& c : cases) {
    auto r = read_chat_content(c.body);
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    EXPECT_EQ(c.ok ? *r : r.error().message(), c.text) << c.body;
  }
}

// Each failure as llama-server or Ollama reports it, and what the person reads.
TEST(OpenAiChat, ErrorShapesBecomeReadableMessages) {
  struct Case {
    const char* name;
    HttpOutcome outcome;
    OpenAiTarget target;
    std::string message;
  } cases[] = {
      {"refused, Ollama's port", unanswered(TransportKind::Connect, "Couldn't connect to server"), kOllama,
       "No model server answers at http://localhost:11434 — is Ollama running?"},
      {"refused, llama-server's port", unanswered(TransportKind::Connect, "Couldn't connect to server"), kLlama,
       "No model server answers at http://127.0.0.1:8080 — is llama-server running?"},
      {"time limit", unanswered(TransportKind::Timeout, "Operation timed out after 45000 milliseconds"), kLlama,
       "Your model did not answer within 45 s — raise the time limit in Settings or try a smaller model"},
      {"unknown model, Ollama",
       answered(404, R"({"error":{"message":"model \"llama3.2\" not found, try pulling it first",)"
                     R"("type":"api_error","param":null,"code":null}})"),
       kOllama, "The model server has no model \"llama3.2\" — choose one it lists (Test connection shows them)"},
      {"unknown model, Ollama's own API", answered(404, R"({"error":"model 'llama3.2' not found"})"), kOllama,
       "The model server has no model \"llama3.2\" — choose one it lists (Test connection shows them)"},
      {"unknown model, OpenAI's code",
       answered(400,
                R"({"error":{"message":"no such thing","type":"invalid_request_error","code":"model_not_found"}})"),
       kOllama, "The model server has no model \"llama3.2\" — choose one it lists (Test connection shows them)"},
      {"context exceeded, llama-server",
       answered(400, R"({"error":{"code":400,"message":"the request exceeds the available context size, try )"
                     R"(increasing it","type":"exceed_context_size_error","n_prompt_tokens":5000,"n_ctx":4096}})"),
       kLlama, "The draft does not fit in the model's context — shorten it, or give the model a larger context"},
      {"context exceeded, older wording",
       answered(400, R"({"error":{"code":400,"message":"input is larger than the maximum context length",)"
                     R"("type":"invalid_request_error"}})"),
       kLlama, "The draft does not fit in the model's context — shorten it, or give the model a larger context"},
      {"401 with a key",
       answered(401, R"({"error":{"code":401,"message":"Invalid API Key","type":"authentication_error"}})"), kLlama,
       "The model server refused the API key — check the key for your model in Settings"},
      {"401 without a key", answered(401, "Unauthorized"), kOllama,
       "The model server asks for an API key — add it for your model in Settings"},
      {"503 loading", answered(503, R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})"),
       kLlama, "The model is still loading — try again in a moment"},
      {"wrong path", answered(404, R"({"error":{"code":404,"message":"File Not Found","type":"not_found_error"}})"),
       kLlama,
       "No OpenAI-compatible API answers under http://127.0.0.1:8080/v1 — check the URL (it usually ends in /v1)"},
      {"anything else", answered(500, R"({"error":{"code":500,"message":"CUDA error","type":"server_error"}})"), kLlama,
       "The model server answered HTTP 500 Internal Server Error: CUDA error"},
      {"plain text 503", answered(503, "busy"), kLlama, "The model server answered HTTP 503 Service Unavailable: busy"},
  };
  for (const auto& c : cases) {
    auto r = read_chat_outcome(c.outcome, c.target);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST(OpenAiChat, TransportFailuresKeepTheirCause) {
  auto r = read_chat_outcome(unanswered(TransportKind::Connect, "Couldn't connect to server"), kOllama);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().causes().size(), 1u);
  EXPECT_EQ(r.error().causes()[0], "Couldn't connect to server");

  HttpOutcome cut = answered(200, "{\"choi");
  cut.read_error = Error("Operation timed out");
  cut.kind = TransportKind::Timeout;
  EXPECT_EQ(read_chat_outcome(cut, kLlama).error().message(),
            "Your model did not answer within 45 s — raise the time limit in Settings or try a smaller model");
}

TEST(OpenAiChat, ModelLists) {
  struct Case {
    const char* body;
    bool ok;
    std::vector<std::string> names;
  } cases[] = {
      {R"({"object":"list","data":[{"id":"qwen3:0.6b","object":"model"},{"id":"llama3.2:latest"}]})",
       true,
       {"qwen3:0.6b", "llama3.2:latest"}},
      // llama-server lists the model twice, in both shapes.
      {R"({"models":[{"name":"tiny.gguf","model":"tiny.gguf"}],"object":"list","data":[{"id":"tiny.gguf"}]})",
       true,
       {"tiny.gguf"}},
      {R"({"models":[{"name":"gemma3:1b"},{"model":"phi4"}]})", true, {"gemma3:1b", "phi4"}},
      {R"({"data":[]})", true, {}},
      {R"({"data":[{"id":"a"},{"id":"a"},{"x":1},"s"]})", true, {"a"}},
      {R"([1])", false, {}},
      {R"({"status":"ok"})", false, {}},
  };
  for (const auto& c : cases) {
    auto r = read_model_list(c.body);
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(*r, c.names) << c.body;
    }
  }
}

TEST(ModelEndpoint, PlainHttpToPrivateNetworksAndTheKeyOnlyToLoopback) {
  struct Case {
    const char* url;
    bool ok_without_key;
    bool ok_with_key;
  } cases[] = {
      {"https://models.example.com/v1", true, true},
      {"http://localhost:11434/v1", true, true},
      {"http://127.0.0.1:8080/v1", true, true},
      {"http://127.3.4.5:8080/v1", true, true},
      {"http://[::1]:8080/v1", true, true},
      {"http://10.1.2.3:8080/v1", true, false},
      {"http://172.16.0.1/v1", true, false},
      {"http://172.31.255.255/v1", true, false},
      {"http://192.168.1.20:11434/v1", true, false},
      {"http://169.254.10.1/v1", true, false},
      {"http://[fe80::1]:8080/v1", true, false},
      {"http://[fd12:3456::7]/v1", true, false},
      {"http://[fc00::1]/v1", true, false},
      {"http://172.32.0.1/v1", false, false},
      {"http://172.15.0.1/v1", false, false},
      {"http://192.169.0.1/v1", false, false},
      {"http://8.8.8.8/v1", false, false},
      {"http://[2001:db8::1]/v1", false, false},
      {"http://[fec0::1]/v1", false, false},
      {"http://gpu-box.lan:8080/v1", false, false},
      {"http://10.0.0.1.evil.com/v1", false, false},
      {"http://user@10.0.0.1/v1", false, false},
      {"http://10.0.0.256/v1", false, false},
      {"http://10.0.0.09/v1", false, false},
      {"http://127.0.0.09/v1", false, false},
      {"ftp://10.0.0.1/v1", false, false},
      {"localhost:11434", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_model_endpoint(c.url, false).ok(), c.ok_without_key) << c.url;
    EXPECT_EQ(check_model_endpoint(c.url, true).ok(), c.ok_with_key) << c.url;
  }
  EXPECT_EQ(check_model_endpoint("http://192.168.1.20:11434/v1", true).error().message(),
            "the API key is not sent over plain http to 192.168.1.20; use https, or remove the key if the server "
            "needs none");
}

TEST(UrlParser, Parts) {
  auto u = parse_url("HTTP://Gpu.Lan:8080/v1/models?x#y");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "gpu.lan");
  EXPECT_EQ(u->port, "8080");
  EXPECT_EQ(u->path, "/v1/models");
  EXPECT_EQ(url_origin(*u), "http://gpu.lan:8080");
  auto v6 = parse_url("https://[FE80::1]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[fe80::1]");
  EXPECT_EQ(v6->port, "");
  for (const char* bad : {"http://", "http://:80/", "http://h:x/", "http://[::1/", "mailto:a@b", "http://a@b/"})
    EXPECT_FALSE(parse_url(bad)) << bad;
}
