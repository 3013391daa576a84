#include "server/server.h"

#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "common/diag.h"
#include "server/request_check.h"

namespace vl::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kHeaderTime = 10s; // also how long a kept-alive connection may idle
constexpr auto kBodyTime = 10s;
constexpr auto kWriteTime = 30s;
constexpr auto kLinger = 2s;
constexpr size_t kMaxLinger = 1 << 20;
constexpr const char* kEnhancePath = "/v1/enhance";

auto ec_token(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Exceptions never leave a coroutine started here: they end up as one diagnostic line.
auto log_failure(const char* what) {
  return [what](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      diag(std::string("[server] ") + what + ": " + x.what());
    } catch (...) {
      diag(std::string("[server] ") + what + ": unknown failure");
    }
  };
}

std::string iso_time(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

Server::Response text_response(http::status status, unsigned version, std::string body, const char* type) {
  Server::Response res{status, version};
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  return res;
}

} // namespace

std::string log_line(const RequestRecord& r, std::chrono::system_clock::time_point when) {
  nlohmann::ordered_json j;
  j["time"] = iso_time(when);
  j["client"] = r.client;
  j["method"] = r.method;
  j["path"] = r.path;
  j["outcome"] = r.outcome;
  if (!r.reason.empty()) j["reason"] = r.reason;
  j["status"] = r.status;
  j["request_bytes"] = r.request_bytes;
  j["reply_bytes"] = r.reply_bytes;
  if (r.upstream_ms) j["upstream_ms"] = *r.upstream_ms;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Server::Server(asio::io_context& io, Options opts, std::optional<std::string> key, std::optional<TeamTokens> tokens,
               std::unique_ptr<Limiter> limiter, std::unique_ptr<Upstream> upstream)
    : io_(io), opts_(std::move(opts)), key_(std::move(key)), tokens_(std::move(tokens)), limiter_(std::move(limiter)),
      upstream_(std::move(upstream)), acceptor_(io) {}

Status Server::listen() {
  beast::error_code ec;
  const auto addr = asio::ip::make_address(opts_.listen_host, ec);
  if (ec) return Error(ec.message()).wrap("listen address " + opts_.listen_host);
  const tcp::endpoint ep(addr, opts_.listen_port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error(ec.message()).wrap("listen on " + opts_.listen_host + ":" + std::to_string(opts_.listen_port));
  const auto local = acceptor_.local_endpoint(ec);
  diag("[server] listening on " + local.address().to_string() + ":" + std::to_string(local.port()));
  return {};
}

void Server::start() { asio::co_spawn(io_, accept_loop(), log_failure("accept")); }

void Server::drain() {
  if (draining_.exchange(true)) return;
  asio::post(io_, [this] {
    beast::error_code ec;
    acceptor_.close(ec);
    upstream_->close_idle();
    asio::co_spawn(io_, drain_wait(), log_failure("drain"));
  });
}

asio::awaitable<void> Server::drain_wait() {
  diag("[server] draining " + std::to_string(metrics_.in_flight.load()) + " requests in flight");
  const auto until = std::chrono::steady_clock::now() + opts_.drain;
  asio::steady_timer timer(io_);
  while (metrics_.in_flight.load() > 0 && std::chrono::steady_clock::now() < until) {
    timer.expires_after(20ms);
    beast::error_code ec;
    co_await timer.async_wait(ec_token(ec));
  }
  diag("[server] stopped with " + std::to_string(metrics_.in_flight.load()) + " requests in flight");
  io_.stop();
}

asio::awaitable<void> Server::accept_loop() {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor_.async_accept(ec_token(ec));
    if (ec) {
      if (!acceptor_.is_open()) co_return;
      // Out of descriptors and the like: wait a moment instead of spinning.
      diag("[server] accept: " + ec.message());
      asio::steady_timer timer(io_, 50ms);
      co_await timer.async_wait(ec_token(ec));
      continue;
    }
    asio::co_spawn(io_, session(std::move(socket)), log_failure("connection"));
  }
}

asio::awaitable<void> Server::session(tcp::socket socket) {
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  const std::string peer = ec ? std::string("unknown") : remote.address().to_string();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeader);
    parser.body_limit(kMaxBody);
    stream.expires_after(kHeaderTime);
    co_await http::async_read_header(stream, buf, parser, ec_token(ec));
    if (ec && ec != http::error::body_limit && ec != http::error::header_limit) co_return;
    metrics_.in_flight.fetch_add(1);
    struct Leave {
      Metrics& m;
      ~Leave() { m.in_flight.fetch_sub(1); }
    } leave{metrics_};

    RequestRecord rec;
    rec.client = peer;
    Response res;
    bool close = draining_.load();
    if (!ec) {
      auto& head = parser.get();
      rec.method = std::string(head.method_string());
      rec.path = std::string(head.target().substr(0, head.target().find('?')).substr(0, 200));
      if (beast::iequals(head[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, head.version()};
        co_await http::async_write(stream, cont, ec_token(ec));
        if (ec) co_return;
      }
      stream.expires_after(kBodyTime);
      co_await http::async_read(stream, buf, parser, ec_token(ec));
    }
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      res = refuse(ec == http::error::body_limit ? body_too_large() : headers_too_large(), 11, rec);
      close = true;
    } else if (ec) {
      co_return; // the client went away or was too slow
    } else {
      auto& req = parser.get();
      rec.request_bytes = req.body().size();
      res = co_await handle(req, peer, rec);
      close = close || !req.keep_alive() || draining_.load();
    }
    rec.status = static_cast<int>(res.result_int());
    rec.reply_bytes = res.body().size();
    res.keep_alive(!close);
    res.prepare_payload();
    stream.expires_after(kWriteTime);
    co_await http::async_write(stream, res, ec_token(ec));
    finish(rec);
    if (ec || close) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Closing with the client's bytes unread resets the connection, and the client may lose the
  // answer it was sent: read on for a little while (as lingering close does elsewhere).
  stream.expires_after(kLinger);
  for (size_t drained = 0; !ec && drained < kMaxLinger;) {
    char scrap[4096];
    drained += co_await stream.async_read_some(asio::buffer(scrap), ec_token(ec));
  }
}

void Server::finish(const RequestRecord& rec) {
  metrics_.count_request(rec.outcome);
  if (rec.outcome == "refused") metrics_.count_refusal(rec.reason);
  const std::string line = log_line(rec, std::chrono::system_clock::now()) + "\n";
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Server::Response Server::refuse(const Refusal& r, unsigned version, RequestRecord& rec) {
  rec.outcome = r.status == 502 || r.status == 504 ? r.reason : "refused";
  rec.reason = r.reason;
  auto res = text_response(static_cast<http::status>(r.status), version, refusal_body(r), "application/json");
  if (r.retry_after_s) res.set(http::field::retry_after, std::to_string(*r.retry_after_s));
  if (r.status == 405) res.set(http::field::allow, "POST");
  return res;
}

std::string Server::client_of(const Request& req, const std::string& peer) const {
  const bool trusted =
      std::find(opts_.trusted_proxies.begin(), opts_.trusted_proxies.end(), peer) != opts_.trusted_proxies.end();
  if (!trusted) return peer;
  // The nearest hop the trusted proxy saw; earlier entries are the client's to forge.
  const std::string_view xff = req["X-Forwarded-For"];
  const auto comma = xff.rfind(',');
  std::string_view last = comma == std::string_view::npos ? xff : xff.substr(comma + 1);
  while (!last.empty() && last.front() == ' ') last.remove_prefix(1);
  while (!last.empty() && last.back() == ' ') last.remove_suffix(1);
  beast::error_code ec;
  const auto addr = asio::ip::make_address(std::string(last), ec);
  return ec ? peer : addr.to_string();
}

asio::awaitable<Server::Response> Server::handle(Request& req, const std::string& peer, RequestRecord& rec) {
  const std::string_view target = req.target();
  rec.outcome = "other";
  if (req.method() == http::verb::get && (target == "/healthz" || target == "/metrics")) {
    if (target == "/healthz") co_return text_response(http::status::ok, req.version(), "ok\n", "text/plain");
    co_return text_response(http::status::ok, req.version(), metrics_.render(), "text/plain; version=0.0.4");
  }
  if (req.method() == http::verb::get && target == "/readyz") co_return co_await ready();
  if (target != kEnhancePath) co_return refuse(not_found(), req.version(), rec);
  if (req.method() != http::verb::post) co_return refuse(wrong_method(), req.version(), rec);
  rec.client = client_of(req, peer);
  if (tokens_) {
    const std::string_view auth = req[http::field::authorization];
    constexpr std::string_view bearer = "Bearer ";
    if (auth.size() <= bearer.size() || !beast::iequals(auth.substr(0, bearer.size()), bearer))
      co_return refuse(token_missing(), req.version(), rec);
    const auto id = tokens_->identify(std::string(auth.substr(bearer.size())));
    if (!id) co_return refuse(token_unknown(), req.version(), rec);
    rec.client = "token:" + *id;
  }
  co_return co_await enhance(req, rec);
}

asio::awaitable<Server::Response> Server::ready() {
  std::string why;
  if (!key_) why = "no API key";
  if (why.empty() && !(co_await limiter_->reachable())) why = "the limit store does not answer";
  if (why.empty()) co_return text_response(http::status::ok, 11, "ready\n", "text/plain");
  co_return text_response(http::status::service_unavailable, 11, "not ready: " + why + "\n", "text/plain");
}

asio::awaitable<Server::Response> Server::enhance(Request& req, RequestRecord& rec) {
  const unsigned v = req.version();
  if (!key_) co_return refuse(no_key(), v, rec);
  if (metrics_.in_flight.load() > static_cast<std::int64_t>(opts_.max_in_flight)) co_return refuse(busy(), v, rec);
  if (auto r = check_request_body(req.body())) co_return refuse(*r, v, rec);
  const auto d = co_await limiter_->take(rec.client);
  switch (d.kind) {
  case LimitDecision::OverRate: co_return refuse(over_rate(d.retry_after), v, rec);
  case LimitDecision::OverDaily: co_return refuse(over_daily(opts_.daily, d.retry_after), v, rec);
  case LimitDecision::StoreDown: co_return refuse(limits_unavailable(), v, rec);
  case LimitDecision::Allowed: break;
  }
  auto reply = co_await upstream_->post(std::move(req.body()));
  rec.upstream_ms = std::chrono::duration<double, std::milli>(reply.took).count();
  switch (reply.kind) {
  case UpstreamReply::Timeout: co_return refuse(upstream_timeout(opts_.upstream_timeout), v, rec);
  case UpstreamReply::Unreachable: co_return refuse(upstream_unreachable(), v, rec);
  case UpstreamReply::TooLarge: co_return refuse(upstream_too_large(), v, rec);
  case UpstreamReply::Answered: break;
  }
  metrics_.observe_upstream(reply.took);
  rec.outcome = "forwarded";
  Response res{static_cast<http::status>(reply.status), v};
  res.set(http::field::content_type, reply.content_type.empty() ? "application/json" : reply.content_type);
  if (!reply.retry_after.empty()) res.set(http::field::retry_after, reply.retry_after);
  res.body() = std::move(reply.body);
  co_return res;
}

} // namespace vl::server
