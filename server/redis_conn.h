#pragma once
// One connection to Redis, plain or TLS, used by one thread at a time. Its I/O runs on a loop
// of its own, each step within a deadline, so a Redis that never answers costs that deadline.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <hiredis/hiredis.h>

#include "common/error.h"

namespace vl::server {

struct RedisReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyFree>;

class RedisConn {
public:
  // Connects within `step`; with `tls`, the certificate chain and the host name are verified
  // before anything is sent.
  static Result<std::unique_ptr<RedisConn>> open(const std::string& host, int port, boost::asio::ssl::context* tls,
                                                 std::chrono::milliseconds step);
  ~RedisConn();
  RedisConn(const RedisConn&) = delete;
  RedisConn& operator=(const RedisConn&) = delete;

  // One command and its reply, an error reply included. A failure leaves the connection
  // unusable.
  Result<RedisReply> command(const std::vector<std::string_view>& args);

private:
  explicit RedisConn(std::chrono::milliseconds step);
  // Runs the loop until the started operation is done or `step` has passed; past it the
  // socket is closed and false returned.
  bool finish_step();
  Status connect(const std::string& host, int port);
  Status handshake(const std::string& host, boost::asio::ssl::context& tls);
  template <class Op> Status io_step(Op op, const char* what);

  std::chrono::milliseconds step_;
  boost::asio::io_context io_{1};
  std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls_;
  boost::asio::ip::tcp::socket plain_{io_};
  redisReader* reader_ = nullptr;
};

// The RESP form of a command.
std::string resp_command(const std::vector<std::string_view>& args);

} // namespace vl::server
