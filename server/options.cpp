/*
 * Turns the command-line arguments into Options, or into an Exit carrying text and a code: 0 with
 * help or version text, 2 with the reason and the usage. parse_options walks the arguments once
 * and checks each value as it is read, using parse_uint, parse_listen and the URL and CIDR checks.
 * It then applies rules that span options: --model goes only with the openai kind, which in turn
 * needs --upstream and --model and has its base URL turned into the chat-completions URL.
 */
#include "server/options.h"

#include <charconv>
#include <cstdlib>

#include "common/config.h"
#include "engine/endpoints.h"
#include "engine/openai_chat.h"
#include "server/client_identity.h"
#include "server/upstream.h"

namespace vl::server {

// The --upstream default is spliced in from ANTHROPIC_MESSAGES_URL, so the help text shows the
// same value parse_options uses.
std::string usage() {
  return "usage: veltrik-server [options]\n"
         "  --listen HOST:PORT      address to serve on (default 127.0.0.1:8787)\n"
         "  --admin-listen HOST:PORT  serve /metrics and /readyz here only (default: on --listen)\n"
         "  --upstream URL          the Messages API (default " +
         std::string(ANTHROPIC_MESSAGES_URL) +
         "; http only to loopback)\n"
         "  --upstream-kind KIND    anthropic (default), or openai: --upstream is then the base URL of an\n"
         "                          OpenAI-compatible server (llama-server, Ollama), such as\n"
         "                          http://127.0.0.1:8080/v1, and requests are translated for it\n"
         "  --model NAME            the model the openai upstream is asked for\n"
         "  --upstream-ca FILE      also trust this CA bundle for the upstream\n"
         "  --key-file FILE         the Anthropic API key (else $CREDENTIALS_DIRECTORY/anthropic-key,\n"
         "                          else $ANTHROPIC_API_KEY); with openai, an optional bearer key\n"
         "  --tokens-file FILE      team tokens, one a line (or sha256:HEX); requests must carry one\n"
         "  --redis URL             share limits through Redis (redis[s]://[USER@]HOST[:PORT][/DB],\n"
         "                          rediss: TLS); without it limits are kept in this process\n"
         "  --redis-ca FILE         for rediss, trust this CA bundle instead of the system's\n"
         "  --redis-password-file FILE  Redis password (else $CREDENTIALS_DIRECTORY/redis-password)\n"
         "  --burst N               requests a client may make at once (default 10)\n"
         "  --per-minute N          refill rate of a client's burst (default 10)\n"
         "  --daily N               requests per client and UTC day, 0 for no cap (default 500)\n"
         "  --max-in-flight N       requests handled at once before answering 503 (default 2048)\n"
         "  --max-connections N     client connections at once; past it the one idle longest is\n"
         "                          closed (default and most: half the descriptor limit)\n"
         "  --threads N             I/O threads (default 2)\n"
         "  --trust-proxy ADDR[/N]  take the client from X-Forwarded-For when the peer is in this\n"
         "                          range (repeatable)\n"
         "  --drain-seconds N       how long SIGTERM waits for requests in flight (default 30)\n"
         "  --help, --version\n";
}

namespace {

// from_chars on an unsigned type refuses a sign and leading whitespace, and the end check refuses
// trailing text, so "12x", "-1" and "" all fail. min and max are inclusive.
bool parse_uint(const std::string& s, std::uint32_t min, std::uint32_t max, std::uint32_t& out) {
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return false;
  out = v;
  return true;
}

// Splits at the last colon so IPv6 works: "[::1]:8787" gives host "::1" and port 8787. An empty
// host, as in ":8787", is refused and port 0 is accepted. The brackets come off only around
// something, so "[]" stays as written.
bool parse_listen(const std::string& s, std::string& out_host, std::uint16_t& out_port) {
  const auto colon = s.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = s.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::uint32_t port = 0;
  if (!parse_uint(s.substr(colon + 1), 0, 65535, port)) return false;
  out_host = host;
  out_port = static_cast<std::uint16_t>(port);
  return true;
}

// Exit code 2 marks a usage error, with the usage text after the reason.
Exit bad(const std::string& why) { return {2, "veltrik-server: " + why + "\n" + usage()}; }

} // namespace

std::variant<Options, Exit> parse_options(const std::vector<std::string>& args) {
  Options o;
  o.upstream = ANTHROPIC_MESSAGES_URL;
  bool upstream_given = false, model_given = false;
  // The environment value is taken only when it is a whole number from 1 to 30000. Anything else
  // leaves the 30-second default without an error.
  if (const char* t = std::getenv("VELTRIK_SERVER_UPSTREAM_TIMEOUT_MS")) {
    std::uint32_t ms = 0;
    if (parse_uint(t, 1, 30000, ms)) o.upstream_timeout = std::chrono::milliseconds(ms);
  }
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Help and version are checked before the known-option list, so they win even with a value
    // attached, as in "--help=x".
    if (name == "--help") return Exit{0, usage()};
    if (name == "--version") return Exit{0, std::string("veltrik-server ") + kAppVersion + "\n"};
    static const char* const with_value[] = {"--listen",
                                             "--upstream",
                                             "--upstream-ca",
                                             "--key-file",
                                             "--tokens-file",
                                             "--redis",
                                             "--redis-password-file",
                                             "--burst",
                                             "--per-minute",
                                             "--daily",
                                             "--max-in-flight",
                                             "--threads",
                                             "--trust-proxy",
                                             "--drain-seconds",
                                             "--max-connections",
                                             "--admin-listen",
                                             "--upstream-kind",
                                             "--model",
                                             "--redis-ca"};
    bool known = false;
    for (const char* w : with_value) known = known || name == w;
    if (!known) return bad("unknown option " + name);
    // Every known option takes a value. Without '=' the value is the next argument, taken as is
    // even when it starts with "--".
    if (!value) {
      if (i + 1 >= args.size()) return bad(name + " needs a value");
      value = args[++i];
    }
    const std::string& v = *value;
    std::uint32_t n = 0;
    // A repeated option overwrites the earlier value, except --trust-proxy, which collects every
    // range.
    if (name == "--listen") {
      if (!parse_listen(v, o.listen_host, o.listen_port)) return bad("--listen wants HOST:PORT");
    } else if (name == "--admin-listen") {
      std::string host;
      if (!parse_listen(v, host, o.admin_port)) return bad("--admin-listen wants HOST:PORT");
      o.admin_host = host;
    } else if (name == "--upstream") {
      if (auto s = check_upstream_url(v); !s) return bad("--upstream: " + s.error().message());
      o.upstream = v;
      upstream_given = true;
    } else if (name == "--upstream-kind") {
      if (v != "anthropic" && v != "openai") return bad("--upstream-kind wants anthropic or openai");
      o.upstream_kind = v == "openai" ? UpstreamKind::OpenAi : UpstreamKind::Anthropic;
    } else if (name == "--model") {
      // A model name is 1 to 256 characters with no CR, LF or tab.
      if (v.empty() || v.size() > 256 || v.find_first_of("\r\n\t") != std::string::npos)
        return bad("--model wants a model name");
      o.model = v;
      model_given = true;
    } else if (name == "--upstream-ca") {
      o.upstream_ca = v;
    } else if (name == "--key-file") {
      o.key_file = v;
    } else if (name == "--tokens-file") {
      o.tokens_file = v;
    } else if (name == "--redis") {
      if (v.rfind("redis://", 0) != 0 && v.rfind("rediss://", 0) != 0)
        return bad("--redis wants redis[s]://[USER@]HOST[:PORT][/DB]");
      o.redis = v;
    } else if (name == "--redis-ca") {
      o.redis_ca = v;
    } else if (name == "--redis-password-file") {
      o.redis_password_file = v;
    } else if (name == "--trust-proxy") {
      if (auto c = parse_cidr(v); !c) return bad("--trust-proxy: " + c.error().message());
      o.trusted_proxies.push_back(v);
    } else if (!parse_uint(v, name == "--daily" ? 0 : 1, 1000000, n)) {
      return bad(name + " wants a whole number");
    } else if (name == "--burst") {
      o.burst = n;
    } else if (name == "--per-minute") {
      o.per_minute = n;
    } else if (name == "--daily") {
      o.daily = n;
    } else if (name == "--max-in-flight") {
      o.max_in_flight = n;
    } else if (name == "--max-connections") {
      o.max_connections = n;
    } else if (name == "--threads") {
      // --threads passed the general range check but has its own ceiling of 64.
      if (n > 64) return bad("--threads wants 1 to 64");
      o.threads = n;
    } else if (name == "--drain-seconds") {
      o.drain = std::chrono::seconds(n);
    }
  }
  // The Anthropic kind keeps the upstream as given or the default.
  if (o.upstream_kind == UpstreamKind::Anthropic) {
    if (model_given) return bad("--model is for --upstream-kind openai");
    return o;
  }
  if (!upstream_given) return bad("--upstream-kind openai needs --upstream, the model server's base URL");
  if (!model_given) return bad("--upstream-kind openai needs --model NAME");
  // The URL checked while reading was the model server's base, so the derived chat-completions URL
  // is checked again.
  o.upstream = openai_chat_url(o.upstream);
  if (auto s = check_upstream_url(o.upstream); !s) return bad("--upstream: " + s.error().message());
  return o;
}

} // namespace vl::server
