#include "server/upstream.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/diag.h"
#include "engine/endpoints.h"

namespace vl::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
constexpr size_t kMaxIdle = 64;
constexpr size_t kMaxUpstreamBuffer = 64 * 1024;
// Idle connections older than this are not reused: upstreams close theirs after a few seconds,
// and a request written to one the upstream is closing may be read and still get no answer.
constexpr auto kMaxIdleAge = std::chrono::seconds(4);
constexpr auto kUserAgent = "veltrik-server/0.1.0";
} // namespace

Result<UpstreamUrl> parse_upstream_url(const std::string& url) {
  UpstreamUrl u;
  std::string rest;
  if (url.rfind("https://", 0) == 0) {
    rest = url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    u.tls = false;
    rest = url.substr(7);
  } else {
    return Error("not an http(s) URL");
  }
  // The authority ends at the first '/', '?' or '#', as every URL reader ends it. Only a path
  // may follow it here: with '?' or '#' in that place, readers that end it elsewhere see
  // another host.
  const auto end = rest.find_first_of("/?#");
  if (end != std::string::npos && rest[end] != '/') return Error("the host must be followed by a path");
  if (rest.find_first_of("#\\ \t\r\n") != std::string::npos) return Error("a fragment, backslash or space");
  std::string authority = rest.substr(0, end);
  u.target = end == std::string::npos ? "/" : rest.substr(end);
  if (authority.empty() || authority.find('@') != std::string::npos) return Error("bad host");
  u.port = u.tls ? "443" : "80";
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return Error("bad host");
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return Error("bad host");
      u.port = authority.substr(close + 2);
    }
    u.host = authority.substr(1, close - 1);
  } else if (const auto colon = authority.find(':'); colon != std::string::npos) {
    u.host = authority.substr(0, colon);
    u.port = authority.substr(colon + 1);
  } else {
    u.host = authority;
  }
  if (u.host.empty() || u.port.empty() || u.port.find_first_not_of("0123456789") != std::string::npos)
    return Error("bad host or port");
  return u;
}

Status check_upstream_url(const std::string& url) {
  auto u = parse_upstream_url(url);
  if (!u) return u.error();
  if (auto s = check_endpoint(url); !s) return s;
  // The same loopback rule, applied to the host this parser found, so both read one host.
  const std::string host = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
  if (!u->tls && !is_loopback_url("http://" + host + "/"))
    return Error("plain http is only allowed for loopback hosts");
  return {};
}

struct Upstream::Conn {
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls;
  // Bounded, so an endless chunk line or trailer from the upstream ends as "too large".
  beast::flat_buffer buf{kMaxUpstreamBuffer};
  Clock::time_point idle_since{};
  beast::tcp_stream& lowest() { return tls ? beast::get_lowest_layer(*tls) : *plain; }
};

namespace {

template <class Stream>
asio::awaitable<void> round_trip(Stream& s, beast::flat_buffer& buf, http::request<http::string_body>& req,
                                 http::response_parser<http::string_body>& parser, size_t max_reply,
                                 beast::error_code& ec, size_t& written) {
  written = co_await http::async_write(s, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  co_await http::async_read_header(s, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  // Beast 1.74's response parser lets a declared length past its body limit through.
  if (parser.content_length() && *parser.content_length() > max_reply) {
    ec = http::error::body_limit;
    co_return;
  }
  co_await http::async_read(s, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && parser.get().body().size() > max_reply) ec = http::error::body_limit;
}

} // namespace

struct Upstream::SessionSlot {
  std::mutex mu;
  SSL_SESSION* session = nullptr;
  ~SessionSlot() {
    if (session) SSL_SESSION_free(session);
  }
  void resume_on(SSL* ssl) {
    std::lock_guard lock(mu);
    if (session) SSL_set_session(ssl, session);
  }
  static int keep(SSL* ssl, SSL_SESSION* s) {
    auto* self = static_cast<SessionSlot*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    std::lock_guard lock(self->mu);
    if (self->session) SSL_SESSION_free(self->session);
    self->session = s;
    return 1; // the session is ours now
  }
};

Upstream::Upstream(asio::any_io_executor ex, Config cfg)
    : ex_(std::move(ex)), cfg_(std::move(cfg)), tls_(asio::ssl::context::tls_client),
      session_(std::make_unique<SessionSlot>()) {}

Upstream::~Upstream() = default;

Result<std::unique_ptr<Upstream>> Upstream::create(asio::any_io_executor ex, Config cfg) {
  std::unique_ptr<Upstream> u(new Upstream(std::move(ex), std::move(cfg)));
  beast::error_code ec;
  u->tls_.set_default_verify_paths(ec);
  if (ec) return Error(ec.message()).wrap("load the system's certificate authorities");
  if (u->cfg_.extra_ca) {
    u->tls_.load_verify_file(*u->cfg_.extra_ca, ec);
    if (ec) return Error(ec.message()).wrap("load " + *u->cfg_.extra_ca);
  }
  u->tls_.set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return Error(ec.message()).wrap("set up TLS");
  // New sessions (TLS 1.3 sends them after the handshake) land in session_ for resumption.
  SSL_CTX* ctx = u->tls_.native_handle();
  SSL_CTX_set_app_data(ctx, u->session_.get());
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, SessionSlot::keep);
  return u;
}

namespace {

// Closed by the upstream, or holding bytes nobody asked for: not to be used again.
bool known_dead(tcp::socket& s) {
  char probe;
  const ssize_t n = ::recv(s.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || n > 0;
}

} // namespace

std::unique_ptr<Upstream::Conn> Upstream::take_idle() {
  std::lock_guard lock(mu_);
  while (!idle_.empty()) {
    auto c = std::move(idle_.back());
    idle_.pop_back();
    if (Clock::now() - c->idle_since < kMaxIdleAge && !known_dead(c->lowest().socket())) return c;
  }
  return nullptr;
}

void Upstream::give_back(std::unique_ptr<Conn> c) {
  std::lock_guard lock(mu_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(c));
}

void Upstream::close_idle() {
  std::lock_guard lock(mu_);
  idle_.clear();
}

asio::awaitable<std::unique_ptr<Upstream::Conn>> Upstream::connect(Clock::time_point deadline,
                                                                   std::optional<Error>& error) {
  beast::error_code ec;
  // The lookup runs on this call's own executor, so the deadline's timer may cancel it.
  const auto here = co_await asio::this_coro::executor;
  tcp::resolver resolver(here);
  auto pending = std::make_shared<bool>(true);
  asio::steady_timer limit(here, deadline);
  limit.async_wait([pending, &resolver](const beast::error_code& e) {
    if (!e && *pending) resolver.cancel();
  });
  auto endpoints =
      co_await resolver.async_resolve(cfg_.url.host, cfg_.url.port, asio::redirect_error(asio::use_awaitable, ec));
  *pending = false;
  limit.cancel();
  if (ec) {
    error = Error(ec.message()).wrap("resolve " + cfg_.url.host);
    co_return nullptr;
  }
  auto c = std::make_unique<Conn>();
  if (cfg_.url.tls)
    c->tls.emplace(ex_, tls_);
  else
    c->plain.emplace(ex_);
  c->lowest().expires_at(deadline);
  co_await c->lowest().async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    error = Error(ec.message()).wrap("connect");
    co_return nullptr;
  }
  c->lowest().socket().set_option(tcp::no_delay(true), ec);
  if (c->tls) {
    SSL* ssl = c->tls->native_handle();
    // Host name for SNI, and the certificate must name it.
    SSL_set_tlsext_host_name(ssl, cfg_.url.host.c_str());
    c->tls->set_verify_callback(asio::ssl::host_name_verification(cfg_.url.host), ec);
    session_->resume_on(ssl);
    co_await c->tls->async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      error = Error(ec.message()).wrap("TLS handshake");
      co_return nullptr;
    }
  }
  co_return c;
}

asio::awaitable<UpstreamReply> Upstream::post(std::string body, std::shared_ptr<Abandon> abandon) {
  const auto start = Clock::now();
  const auto deadline = start + cfg_.timeout;
  http::request<http::string_body> req{http::verb::post, cfg_.url.target, 11};
  const bool default_port = cfg_.url.port == (cfg_.url.tls ? "443" : "80");
  const bool v6 = cfg_.url.host.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + cfg_.url.host + "]" : cfg_.url.host;
  req.set(http::field::host, default_port ? host : host + ":" + cfg_.url.port);
  req.set(http::field::user_agent, kUserAgent);
  if (cfg_.kind == UpstreamKind::Anthropic) {
    req.set("x-api-key", cfg_.key);
    req.set("anthropic-version", ANTHROPIC_VERSION);
  } else if (!cfg_.key.empty()) {
    req.set(http::field::authorization, "Bearer " + cfg_.key);
  }
  req.set(http::field::content_type, "application/json");
  req.body() = std::move(body);
  req.prepare_payload();
  req.keep_alive(true);

  UpstreamReply out;
  out.kind = UpstreamReply::Unreachable;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto c = attempt == 0 ? take_idle() : nullptr;
    const bool reused = c != nullptr;
    if (!c) {
      std::optional<Error> error;
      c = co_await connect(deadline, error);
      if (!c) {
        diag("[upstream] " + error->report());
        out.kind = Clock::now() >= deadline ? UpstreamReply::Timeout : UpstreamReply::Unreachable;
        break;
      }
    }
    if (abandon->requested) {
      out.kind = UpstreamReply::Abandoned;
      break;
    }
    c->lowest().expires_at(deadline);
    abandon->hook = [conn = c.get()] { conn->lowest().cancel(); };
    http::response_parser<http::string_body> parser;
    parser.body_limit(cfg_.max_reply);
    beast::error_code ec;
    size_t written = 0;
    if (c->tls)
      co_await round_trip(*c->tls, c->buf, req, parser, cfg_.max_reply, ec, written);
    else
      co_await round_trip(*c->plain, c->buf, req, parser, cfg_.max_reply, ec, written);
    abandon->hook = nullptr;
    if (abandon->requested) {
      out.kind = UpstreamReply::Abandoned;
      break;
    }
    // An interim or empty-by-definition answer is not a Messages reply.
    if (!ec &&
        (parser.get().result_int() < 200 || parser.get().result_int() == 204 || parser.get().result_int() == 304))
      ec = http::error::bad_status;
    if (!ec) {
      auto res = parser.release();
      out.kind = UpstreamReply::Answered;
      out.status = static_cast<int>(res.result_int());
      out.content_type = std::string(res[http::field::content_type]);
      out.retry_after = std::string(res[http::field::retry_after]);
      out.body = std::move(res.body());
      if (res.keep_alive()) {
        c->lowest().expires_never();
        c->idle_since = Clock::now();
        give_back(std::move(c));
      }
      break;
    }
    // The stream reports its expiry as a timeout or, inside a composed read, as a cancellation.
    const bool timed_out = ec == beast::error::timeout || Clock::now() >= deadline;
    // Once more on a new connection only when nothing of the request left: a request the
    // upstream may have read is never sent twice (it would be charged twice).
    if (reused && written == 0 && !timed_out) continue;
    if (timed_out)
      out.kind = UpstreamReply::Timeout;
    else if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow)
      out.kind = UpstreamReply::TooLarge;
    else
      out.kind = UpstreamReply::Unreachable;
    if (out.kind == UpstreamReply::Unreachable) diag("[upstream] " + ec.message());
    break;
  }
  out.took = Clock::now() - start;
  co_return out;
}

} // namespace vl::server
