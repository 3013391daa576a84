#pragma once
// Command line of veltrik-server.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vl::server {

// What the upstream speaks: Anthropic's Messages API, or OpenAI-compatible chat completions
// (llama-server, Ollama), to which the service translates.
enum class UpstreamKind { Anthropic, OpenAi };

struct Options {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8787;
  std::optional<std::string> admin_host; // --admin-listen: /metrics and /readyz there only
  std::uint16_t admin_port = 0;
  std::string upstream; // the Messages endpoint (Anthropic's by default), or the chat-completions one
  UpstreamKind upstream_kind = UpstreamKind::Anthropic;
  std::string model;                      // --model: asked of an OpenAI-compatible upstream in place of the client's
  std::optional<std::string> upstream_ca; // extra CA bundle for a private upstream
  std::optional<std::string> key_file;
  std::optional<std::string> tokens_file;
  std::optional<std::string> redis;    // redis[s]://[user@]host[:port][/db]
  std::optional<std::string> redis_ca; // for rediss: the CA bundle instead of the system's
  std::optional<std::string> redis_password_file;
  std::uint32_t burst = 10;
  std::uint32_t per_minute = 10;
  std::uint32_t daily = 500; // 0: no daily cap
  std::uint32_t max_in_flight = 2048;
  std::uint32_t threads = 2;
  // Client connections at once; 0: half the descriptor limit (RLIMIT_NOFILE), the rest being
  // for the upstream, Redis and the process itself.
  std::uint32_t max_connections = 0;
  std::vector<std::string> trusted_proxies; // peers whose X-Forwarded-For names the client
  std::chrono::seconds drain{30};
  // Test-only: VELTRIK_SERVER_UPSTREAM_TIMEOUT_MS shortens the upstream limit.
  std::chrono::milliseconds upstream_timeout{30000};
};

// What the command line asks for: run with options, or leave with text and an exit code.
struct Exit {
  int code;
  std::string out; // for standard output (code 0) or standard error
};

std::variant<Options, Exit> parse_options(const std::vector<std::string>& args);
std::string usage();

} // namespace vl::server
