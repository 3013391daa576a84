/*
 * Runs the HTTP front on one io_context. Each listener's accept_loop starts one session coroutine
 * per connection, each on a strand of its own. A session reads a head, vets it with check_head and
 * check_token, then reads the body and answers through handle, which either serves health, metrics
 * and readiness or runs enhance (body check, in-flight cap, limiter, upstream call). It writes the
 * answer and logs it through finish. Sessions share atomic counters in metrics_ and the idle_ list
 * under idle_mu_, which lets an over-cap accept evict the longest-idle connection. listen must
 * succeed before start, and drain closes the acceptors and stops io_ once requests finish or the
 * drain time runs out.
 */
#include "server/server.h"

#include <sys/socket.h>

#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "common/diag.h"
#include "server/openai_upstream.h"
#include "server/request_check.h"
#include "server/systemd_notify.h"

namespace vl::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kHeaderTime = 10s; // also how long a kept-alive connection may idle
// Deadline for reading the body, restarted only after check_head has accepted the head.
constexpr auto kBodyTime = 10s;
// Deadline for writing one answer, set just before the write.
constexpr auto kWriteTime = 30s;
// Lingering close reads and discards for at most this long or kMaxLinger bytes (1 << 20 =
// 1,048,576), whichever comes first.
constexpr auto kLinger = 2s;
constexpr size_t kMaxLinger = 1 << 20;
// The only path whose requests reach the limiter and upstream; every other path is answered
// locally.
constexpr const char* kEnhancePath = "/v1/enhance";

// Makes a co_await return with the error stored in `ec` instead of throwing, so each step can test
// it and choose a refusal or an exit.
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

// UTC with milliseconds: for ms = 1234, s is 1 and the fraction is 234, giving
// "1970-01-01T00:00:01.234Z".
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

// Sets only status, type and body; the length and keep-alive are set in session through
// prepare_payload and keep_alive.
Server::Response text_response(http::status status, unsigned version, std::string body, const char* type) {
  Server::Response res{status, version};
  res.set(http::field::content_type, type);
  res.body() = std::move(body);
  return res;
}

} // namespace

// ordered_json keeps fields in insertion order, so every line lists them in the same sequence;
// reason and upstream_ms appear only when set.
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
  // One line with no indentation; invalid UTF-8 in a client-supplied path or method is replaced
  // instead of making dump throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The acceptors start closed: listen opens them, and check_head and start test
// admin_acceptor_.is_open() to learn whether an admin address is in use.
Server::Server(asio::io_context& io, Options opts, std::optional<std::string> key, std::optional<TeamTokens> tokens,
               std::unique_ptr<Limiter> limiter, std::unique_ptr<Upstream> upstream)
    : io_(io), opts_(std::move(opts)), key_(std::move(key)), tokens_(std::move(tokens)), limiter_(std::move(limiter)),
      upstream_(std::move(upstream)), token_failures_(Limits{10, 10, 0}), acceptor_(io), admin_acceptor_(io),
      max_connections_(opts_.max_connections) {
  for (const auto& t : opts_.trusted_proxies)
    if (auto c = parse_cidr(t)) trusted_.push_back(*c); // checked with the command line
}

namespace {

// Each step runs only if the previous one succeeded, and the first error is returned with the
// address. reuse_address lets a restart bind while old sockets linger. With port 0, the logged
// local endpoint shows the port actually assigned.
Status open_acceptor(tcp::acceptor& a, const std::string& host, std::uint16_t port) {
  beast::error_code ec;
  const auto addr = asio::ip::make_address(host, ec);
  if (ec) return Error(ec.message()).wrap("listen address " + host);
  const tcp::endpoint ep(addr, port);
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error(ec.message()).wrap("listen on " + host + ":" + std::to_string(port));
  const auto local = a.local_endpoint(ec);
  diag("[server] listening on " + local.address().to_string() + ":" + std::to_string(local.port()));
  return {};
}

} // namespace

// The public listener is opened first; the admin acceptor stays closed when no admin host is
// given.
Status Server::listen() {
  if (auto s = open_acceptor(acceptor_, opts_.listen_host, opts_.listen_port); !s) return s;
  if (!opts_.admin_host) return {};
  return open_acceptor(admin_acceptor_, *opts_.admin_host, opts_.admin_port);
}

// Call only after listen succeeded; the admin loop is started only when its acceptor was opened.
void Server::start() {
  asio::co_spawn(io_, accept_loop(acceptor_, Role::Public), log_failure("accept"));
  if (admin_acceptor_.is_open()) asio::co_spawn(io_, accept_loop(admin_acceptor_, Role::Admin), log_failure("accept"));
}

void Server::drain() {
  // exchange makes a second call a no-op. For a drain of 30s the extension is 40,000,000
  // microseconds.
  if (draining_.exchange(true)) return;
  // Under systemd, the stop timeout follows the drain: the unit need not repeat it.
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(opts_.drain + 10s).count();
  notify_systemd("EXTEND_TIMEOUT_USEC=" + std::to_string(usec));
  // Runs on the io_context. Closing the acceptors fails their pending accepts, and accept_loop
  // returns once it sees is_open() false.
  asio::post(io_, [this] {
    beast::error_code ec;
    acceptor_.close(ec);
    admin_acceptor_.close(ec);
    upstream_->close_idle();
    asio::co_spawn(io_, drain_wait(), log_failure("drain"));
  });
}

// Polls every 20ms until no request is in flight or the drain time has passed; io_.stop() then
// ends all remaining coroutines, whatever they were doing.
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

asio::awaitable<void> Server::accept_loop(tcp::acceptor& acceptor, Role role) {
  for (;;) {
    beast::error_code ec;
    // Each connection on a strand of its own: its stream is never touched by two threads at once.
    tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(io_), ec_token(ec));
    if (ec) {
      // A closed acceptor is how drain ends this loop.
      if (!acceptor.is_open()) co_return;
      // Out of descriptors and the like: wait a moment instead of spinning, and say so at most
      // once a minute.
      const auto now = std::chrono::steady_clock::now();
      if (now - last_accept_report_ >= 60s) {
        last_accept_report_ = now;
        diag("[server] accept: " + ec.message());
      }
      asio::steady_timer timer(io_, 50ms);
      co_await timer.async_wait(ec_token(ec));
      continue;
    }
    // Past the cap, the connection idle longest makes room; with none idle, the new one is closed.
    if (metrics_.connections.fetch_add(1) + 1 > static_cast<std::int64_t>(max_connections_) && !close_oldest_idle()) {
      metrics_.connections.fetch_sub(1);
      socket.close(ec);
      continue;
    }
    auto ex = socket.get_executor();
    // Spawned on the socket's strand executor, so every step of the session runs serialized there.
    asio::co_spawn(ex, session(std::move(socket), role), log_failure("connection"));
  }
}

namespace {

// A read that failed because of what the client sent, as the 400 (or 413, 431) it gets; none
// when the client went away or was too slow.
std::optional<Refusal> read_refusal(const beast::error_code& ec) {
  // These limit errors are checked before the category filter because they belong to the HTTP
  // category too. Non-HTTP errors such as timeouts and resets, and messages cut off by the client,
  // give no answer.
  if (ec == http::error::body_limit) return body_too_large();
  if (ec == http::error::header_limit) return headers_too_large();
  if (ec == http::error::buffer_overflow) return malformed("a chunk line or trailer is too large");
  if (ec.category() != http::make_error_code(http::error::bad_method).category()) return std::nullopt;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  return malformed(ec.message());
}

} // namespace

// Re-marking moves the connection to the back of the list; the stored iterator lets unmark_idle
// erase it directly. A new mark clears any earlier eviction.
void Server::mark_idle(const std::shared_ptr<IdleMark>& mark, beast::tcp_stream& stream, bool writing) {
  std::lock_guard lock(idle_mu_);
  if (mark->listed) idle_.erase(mark->at);
  mark->stream = &stream;
  mark->writing = writing;
  mark->evicted = false;
  mark->listed = true;
  idle_.push_back(mark);
  mark->at = std::prev(idle_.end());
}

// Clears `writing` so a later eviction shuts the stream at once instead of merely flagging it.
bool Server::stays_after_write(const std::shared_ptr<IdleMark>& mark) {
  std::lock_guard lock(idle_mu_);
  mark->writing = false;
  return !mark->evicted;
}

void Server::unmark_idle(const std::shared_ptr<IdleMark>& mark) {
  std::lock_guard lock(idle_mu_);
  if (mark->listed) idle_.erase(mark->at);
  mark->listed = false;
  mark->stream = nullptr;
  mark->evicted = false;
}

// The front is the connection that began waiting earliest. Once a connection is off the list, a
// second call cannot choose it again.
bool Server::close_oldest_idle() {
  std::lock_guard lock(idle_mu_);
  if (idle_.empty()) return false;
  auto mark = idle_.front();
  idle_.pop_front();
  mark->listed = false;
  mark->evicted = true;
  // One still writing its answer closes itself once written.
  if (mark->writing) return true;
  // Shut on its own strand: the session's read ends as if the client had left.
  asio::post(mark->stream->get_executor(), [mark, this] {
    // The session may have unmarked (stream null) or re-marked (evicted cleared) before this runs,
    // so both are rechecked under the lock.
    std::lock_guard again(idle_mu_);
    if (!mark->stream || !mark->evicted) return;
    beast::error_code ec;
    mark->stream->socket().shutdown(tcp::socket::shutdown_both, ec);
    mark->stream->cancel();
  });
  return true;
}

// Ends when the client hangs up (then abandons the call), sends more, or `watching` is over.
asio::awaitable<void> Server::watch_hangup(tcp::socket& socket, std::shared_ptr<Abandon> abandon,
                                           std::shared_ptr<bool> watching) {
  beast::error_code ec;
  // Completes when bytes or EOF arrive, or with an error when session cancels the socket after the
  // answer is ready.
  co_await socket.async_wait(tcp::socket::wait_read, ec_token(ec));
  if (ec || !*watching) co_return;
  char probe;
  // A peek returning 0 means the client shut its side; data from a pipelined request returns above
  // 0 and abandons nothing.
  if (::recv(socket.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) abandon->request();
}

asio::awaitable<void> Server::session(tcp::socket socket, Role role) {
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  // A failed remote_endpoint leaves the address default-constructed and logs the client as
  // "unknown".
  const auto peer = normalised(ec ? asio::ip::address() : remote.address());
  const std::string peer_text = ec ? std::string("unknown") : peer.to_string();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buf(kMaxRead);
  // Gives back the place accept_loop counted, on every way out of the session.
  struct Leave {
    std::atomic<std::int64_t>& open;
    ~Leave() { open.fetch_sub(1); }
  } leave{metrics_.connections};
  // Until its first request, and between requests, this connection may be closed to make room.
  auto idle = std::make_shared<IdleMark>();
  // Guarantees the mark is off the list with its stream pointer cleared before the stream is
  // destroyed, so a posted eviction finds null instead.
  struct Unmark {
    Server& s;
    const std::shared_ptr<IdleMark>& m;
    ~Unmark() { s.unmark_idle(m); }
  } unmark{*this, idle};
  mark_idle(idle, stream, false);
  for (;;) {
    // A fresh parser for each request, since a parser holds one message; leftover bytes stay in
    // `buf`.
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeader);
    parser.body_limit(kMaxBody);
    stream.expires_after(kHeaderTime);
    co_await http::async_read_header(stream, buf, parser, ec_token(ec));
    // A connection with a request under way can no longer be evicted.
    unmark_idle(idle);
    RequestRecord rec;
    // Returns the in-flight place only if enhance took one, and only when this iteration ends,
    // after the answer was written.
    struct Release {
      Metrics& m;
      const RequestRecord& r;
      ~Release() {
        if (r.in_flight) m.in_flight.fetch_sub(1);
      }
    } release{metrics_, rec};
    rec.client = peer_text;
    // Keyed by the socket peer for now; check_head replaces it for enhance requests with the
    // forwarded client or the token.
    rec.limit_key = limit_key(peer);
    // Answered from the head or a failed read: the rest of the request is not read.
    std::optional<Refusal> early = ec ? read_refusal(ec) : std::nullopt;
    if (ec && !early) co_return; // the client went away or was too slow
    // A head that failed to parse has no version of its own, so its refusal is sent as HTTP/1.1.
    const unsigned version = ec ? 11 : parser.get().version();
    if (!ec) {
      auto& head = parser.get();
      rec.method = std::string(head.method_string());
      // The query is dropped and the path capped at 200 characters: "/v1/enhance?x=1" is logged as
      // "/v1/enhance".
      rec.path = std::string(head.target().substr(0, head.target().find('?')).substr(0, 200));
      early = check_head(head, peer, role, rec);
      // The client is invited to send its body only when the head passed; a refused head is
      // answered without it.
      if (!early && beast::iequals(head[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, head.version()};
        co_await http::async_write(stream, cont, ec_token(ec));
        if (ec) co_return;
      }
      if (!early) {
        stream.expires_after(kBodyTime);
        // Continues the same parser and buffer, reading the body after the head.
        co_await http::async_read(stream, buf, parser, ec_token(ec));
        if (ec && !(early = read_refusal(ec))) co_return;
      }
    }
    Response res;
    bool close = true;
    if (early) {
      res = refuse(*early, version, rec);
    } else {
      auto& req = parser.get();
      rec.request_bytes = req.body().size();
      // While the answer is prepared, a client that hangs up abandons the upstream call.
      auto abandon = std::make_shared<Abandon>();
      auto watching = std::make_shared<bool>(true);
      // Detached on the same strand; it waits on the raw socket, so it does not touch the stream's
      // read state.
      asio::co_spawn(stream.get_executor(), watch_hangup(stream.socket(), abandon, watching), asio::detached);
      res = co_await handle(req, rec, abandon);
      *watching = false;
      // Ends the watcher's pending wait; `watching` is already false, so it returns without
      // peeking.
      stream.socket().cancel(ec);
      // The connection is closed when the client asks for it or when draining, so drain is not
      // held up by kept-alive clients.
      close = !req.keep_alive() || draining_.load();
    }
    rec.status = static_cast<int>(res.result_int());
    rec.reply_bytes = res.body().size();
    res.keep_alive(!close);
    res.prepare_payload();
    stream.expires_after(kWriteTime);
    // Nothing of the next request yet: idle from now on, in the order answers were completed.
    if (!close && buf.size() == 0) mark_idle(idle, stream, true);
    co_await http::async_write(stream, res, ec_token(ec));
    finish(rec);
    if (ec || close) break;
    if (!stays_after_write(idle)) {
      stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      co_return; // made room for a newer connection
    }
  }
  // Reached after a write error or an answer sent with close.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  // Closing with the client's bytes unread resets the connection, and the client may lose the
  // answer it was sent: read on for a little while (as lingering close does elsewhere).
  stream.expires_after(kLinger);
  // Stops at EOF, error, kLinger expiry or 1 MiB discarded.
  for (size_t drained = 0; !ec && drained < kMaxLinger;) {
    char scrap[4096];
    drained += co_await stream.async_read_some(asio::buffer(scrap), ec_token(ec));
  }
}

// The static mutex keeps lines from connections on different strands from interleaving; each line
// is flushed at once.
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
  // 502, 504 and 499 are logged with their reason as the outcome; only other statuses count as
  // "refused" and reach count_refusal.
  rec.outcome = r.status == 502 || r.status == 504 || r.status == 499 ? r.reason : "refused";
  rec.reason = r.reason;
  auto res = text_response(static_cast<http::status>(r.status), version, refusal_body(r), "application/json");
  if (r.retry_after_s) res.set(http::field::retry_after, std::to_string(*r.retry_after_s));
  if (r.status == 405) res.set(http::field::allow, "POST");
  return res;
}

// Framing is checked first, then path and role, then method; client address and token are settled
// only for enhance posts.
std::optional<Refusal> Server::check_head(const Request& head, const asio::ip::address& peer, Role role,
                                          RequestRecord& rec) {
  std::vector<std::string_view> codings;
  for (auto [at, end] = head.equal_range(http::field::transfer_encoding); at != end; ++at)
    codings.push_back(at->value());
  if (auto r = check_transfer_coding(codings, head.version())) return r;
  const std::string_view target = head.target();
  // With an admin address, metrics and readiness are answered there only, enhancements never.
  const bool split = admin_acceptor_.is_open() || role == Role::Admin;
  if (role == Role::Admin && target == kEnhancePath) return not_found();
  if (target != kEnhancePath) {
    const bool known =
        target == "/healthz" || ((target == "/metrics" || target == "/readyz") && (!split || role == Role::Admin));
    if (!known) return not_found();
    if (head.method() != http::verb::get) return wrong_method();
    return std::nullopt;
  }
  if (head.method() != http::verb::post) return wrong_method();
  std::vector<std::string_view> forwarded;
  for (auto [at, end] = head.equal_range("X-Forwarded-For"); at != end; ++at) forwarded.push_back(at->value());
  const auto client = client_address(peer, forwarded, trusted_);
  rec.client = client.to_string();
  rec.limit_key = limit_key(client);
  return check_token(head, rec);
}

// Without configured tokens nothing is checked. The failure limiter is consulted before the header
// is read, so even a correct token waits out a lockout.
std::optional<Refusal> Server::check_token(const Request& head, RequestRecord& rec) {
  if (!tokens_) return std::nullopt;
  const auto now = unix_ms();
  if (auto wait = token_failures_.wait_needed(rec.limit_key, now)) return over_rate(*wait);
  const std::string_view auth = head[http::field::authorization];
  constexpr std::string_view bearer = "Bearer ";
  std::optional<std::string> id;
  // The prefix is matched ignoring case, and a bare "Bearer " with nothing after it counts as
  // missing.
  const bool given = auth.size() > bearer.size() && beast::iequals(auth.substr(0, bearer.size()), bearer);
  if (given) id = tokens_->identify(std::string(auth.substr(bearer.size())));
  if (!id) {
    token_failures_.take_now(rec.limit_key, now);
    return given ? token_unknown() : token_missing();
  }
  // From here, limits and log lines follow the token's id rather than the address.
  rec.client = "token:" + *id;
  rec.limit_key = rec.client;
  return std::nullopt;
}

// check_head let through only the four known paths, so whatever is not one of the first three is
// the enhance path.
asio::awaitable<Server::Response> Server::handle(Request& req, RequestRecord& rec, std::shared_ptr<Abandon> abandon) {
  const std::string_view target = req.target();
  rec.outcome = "other";
  if (target == "/healthz") co_return text_response(http::status::ok, req.version(), "ok\n", "text/plain");
  if (target == "/metrics")
    co_return text_response(http::status::ok, req.version(), metrics_.render(), "text/plain; version=0.0.4");
  if (target == "/readyz") co_return co_await ready(req.version());
  co_return co_await enhance(req, rec, std::move(abandon));
}

// A missing key counts only for the Anthropic upstream; the limit store is asked only if nothing
// else is wrong.
asio::awaitable<Server::Response> Server::ready(unsigned version) {
  std::string why;
  if (!key_ && opts_.upstream_kind == UpstreamKind::Anthropic) why = "no API key";
  if (why.empty() && !(co_await limiter_->reachable())) {
    why = "the limit store does not answer";
    if (const auto failure = limiter_->last_failure(); !failure.empty()) why += " (" + failure + ")";
  }
  if (why.empty()) co_return text_response(http::status::ok, version, "ready\n", "text/plain");
  co_return text_response(http::status::service_unavailable, version, "not ready: " + why + "\n", "text/plain");
}

// Steps in order: key, body, in-flight cap, limiter, optional translation, upstream call. A
// refusal at any step ends it before the next.
asio::awaitable<Server::Response> Server::enhance(Request& req, RequestRecord& rec, std::shared_ptr<Abandon> abandon) {
  const unsigned v = req.version();
  const bool openai = opts_.upstream_kind == UpstreamKind::OpenAi;
  if (!key_ && !openai) co_return refuse(no_key(), v, rec);
  if (auto r = check_request_body(req.body())) co_return refuse(*r, v, rec);
  // Counted only now: a connection that announced a body and sent none holds no place. The
  // session gives the place back once the answer is written.
  rec.in_flight = true;
  // With a cap of 8 and 8 in flight, the ninth sees 9 > 8 and gets busy; rec.in_flight is already
  // set, so Release still gives the place back.
  if (metrics_.in_flight.fetch_add(1) + 1 > static_cast<std::int64_t>(opts_.max_in_flight))
    co_return refuse(busy(), v, rec);
  const auto d = co_await limiter_->take(rec.limit_key);
  switch (d.kind) {
  case LimitDecision::OverRate: co_return refuse(over_rate(d.retry_after), v, rec);
  case LimitDecision::OverDaily: co_return refuse(over_daily(opts_.daily, d.retry_after), v, rec);
  case LimitDecision::StoreDown: co_return refuse(limits_unavailable(), v, rec);
  case LimitDecision::Allowed: break;
  }
  std::string body = std::move(req.body());
  if (openai) {
    auto translated = openai_request(body, opts_.model);
    if (!translated) co_return refuse(malformed(translated.error().message()), v, rec);
    body = std::move(*translated);
  }
  auto reply = co_await upstream_->post(std::move(body), abandon);
  // Recorded for every upstream outcome, but only answered calls feed the metrics histogram below.
  rec.upstream_ms = std::chrono::duration<double, std::milli>(reply.took).count();
  switch (reply.kind) {
  case UpstreamReply::Timeout:
    co_return refuse(openai ? model_timeout(opts_.upstream_timeout) : upstream_timeout(opts_.upstream_timeout), v, rec);
  case UpstreamReply::Unreachable: co_return refuse(openai ? model_unreachable() : upstream_unreachable(), v, rec);
  case UpstreamReply::TooLarge: co_return refuse(openai ? model_too_large() : upstream_too_large(), v, rec);
  case UpstreamReply::Abandoned: co_return refuse(client_gone(), v, rec);
  case UpstreamReply::Answered: break;
  }
  metrics_.observe_upstream(reply.took);
  if (openai) co_return answer_from_model(reply, v, rec);
  rec.outcome = "forwarded";
  // The upstream status and Retry-After pass through unchanged, and the content type defaults to
  // JSON when upstream gave none.
  Response res{static_cast<http::status>(reply.status), v};
  res.set(http::field::content_type, reply.content_type.empty() ? "application/json" : reply.content_type);
  if (!reply.retry_after.empty()) res.set(http::field::retry_after, reply.retry_after);
  res.body() = std::move(reply.body);
  co_return res;
}

// The model's answer becomes a 200 JSON Messages reply unless messages_reply returns a refusal.
Server::Response Server::answer_from_model(const UpstreamReply& reply, unsigned version, RequestRecord& rec) {
  auto t = messages_reply(reply.status, reply.body, opts_.model);
  if (t.refusal) return refuse(*t.refusal, version, rec);
  rec.outcome = "forwarded";
  return text_response(http::status::ok, version, std::move(t.body), "application/json");
}

} // namespace vl::server
