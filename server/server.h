#pragma once
// The HTTP front: accepts connections, answers /v1/enhance, /healthz, /readyz, /metrics,
// and drains on request. All I/O on one io_context; nothing here blocks a thread.
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/error.h"
#include "server/client_identity.h"
#include "server/credentials.h"
#include "server/limits.h"
#include "server/metrics.h"
#include "server/options.h"
#include "server/refusal.h"
#include "server/upstream.h"

namespace vl::server {

inline constexpr size_t kMaxBody = 64 * 1024;
inline constexpr size_t kMaxHeader = 16 * 1024;
// What a connection may hold unparsed: a chunk line, its extensions or a trailer past this is
// refused instead of growing the buffer.
inline constexpr size_t kMaxRead = 32 * 1024;

// What one request leaves in the access log.
struct RequestRecord {
  std::string client;
  std::string limit_key; // what limits count under: the token, the IPv4 address or the IPv6 /64
  std::string method;
  std::string path;
  std::string outcome;
  std::string reason;
  int status = 0;
  size_t request_bytes = 0;
  size_t reply_bytes = 0;
  std::optional<double> upstream_ms;
  bool in_flight = false; // counted in the in-flight figure until written
};

// One JSON line: time, client, outcome, status, sizes, upstream time. Never a body.
std::string log_line(const RequestRecord& r, std::chrono::system_clock::time_point when);

class Server {
public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  Server(boost::asio::io_context& io, Options opts, std::optional<std::string> key, std::optional<TeamTokens> tokens,
         std::unique_ptr<Limiter> limiter, std::unique_ptr<Upstream> upstream);

  Status listen();
  void start();
  // Stop accepting, let requests in flight finish (up to the drain limit), then stop the loop.
  void drain();
  bool draining() const { return draining_.load(); }

private:
  // Admin: the --admin-listen address, for health, readiness and metrics only.
  enum class Role { Public, Admin };
  boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor& acceptor, Role role);
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket, Role role);
  boost::asio::awaitable<void> drain_wait();
  // Whether the head alone already settles the answer (path, method, token, framing).
  std::optional<Refusal> check_head(const Request& head, const boost::asio::ip::address& peer, Role role,
                                    RequestRecord& rec);
  std::optional<Refusal> check_token(const Request& head, RequestRecord& rec);
  boost::asio::awaitable<void> watch_hangup(boost::asio::ip::tcp::socket& socket, std::shared_ptr<Abandon> abandon,
                                            std::shared_ptr<bool> watching);
  boost::asio::awaitable<Response> handle(Request& req, RequestRecord& rec, std::shared_ptr<Abandon> abandon);
  boost::asio::awaitable<Response> enhance(Request& req, RequestRecord& rec, std::shared_ptr<Abandon> abandon);
  boost::asio::awaitable<Response> ready(unsigned version);
  // An OpenAI-compatible server's answer, as a Messages reply or a refusal.
  Response answer_from_model(const UpstreamReply& reply, unsigned version, RequestRecord& rec);
  Response refuse(const Refusal& r, unsigned version, RequestRecord& rec);
  void finish(const RequestRecord& rec);

  boost::asio::io_context& io_;
  Options opts_;
  std::optional<std::string> key_;
  std::optional<TeamTokens> tokens_;
  std::unique_ptr<Limiter> limiter_;
  std::unique_ptr<Upstream> upstream_;
  std::vector<Cidr> trusted_;
  LocalLimiter token_failures_; // per address, so guessing tokens is slow
  Metrics metrics_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::acceptor admin_acceptor_;
  std::atomic<bool> draining_{false};
  std::chrono::steady_clock::time_point last_accept_report_{};
  size_t max_connections_;

  // A connection waiting for its next request, in the order they began to wait. A connection
  // joins as its answer starts to be written: before the client can see the answer, so one
  // whose answer it saw first is never ordered after another.
  struct IdleMark {
    boost::beast::tcp_stream* stream = nullptr; // none once it is no longer idle
    std::list<std::shared_ptr<IdleMark>>::iterator at;
    bool listed = false;
    bool writing = false; // its answer is still being written
    bool evicted = false; // chosen to make room: closed once idle
  };
  std::mutex idle_mu_;
  std::list<std::shared_ptr<IdleMark>> idle_;
  void mark_idle(const std::shared_ptr<IdleMark>& mark, boost::beast::tcp_stream& stream, bool writing);
  // The answer is written; false when the connection was chosen to make room meanwhile.
  bool stays_after_write(const std::shared_ptr<IdleMark>& mark);
  void unmark_idle(const std::shared_ptr<IdleMark>& mark);
  bool close_oldest_idle();
};

} // namespace vl::server
