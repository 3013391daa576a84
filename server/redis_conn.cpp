#include "server/redis_conn.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vl::server {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string resp_command(const std::vector<std::string_view>& args) {
  std::string out = "*" + std::to_string(args.size()) + "\r\n";
  for (auto a : args) {
    out += "$" + std::to_string(a.size()) + "\r\n";
    out.append(a);
    out += "\r\n";
  }
  return out;
}

RedisConn::RedisConn(std::chrono::milliseconds step) : step_(step), reader_(redisReaderCreate()) {}

RedisConn::~RedisConn() {
  if (reader_) redisReaderFree(reader_);
}

Result<std::unique_ptr<RedisConn>> RedisConn::open(const std::string& host, int port, asio::ssl::context* tls,
                                                   std::chrono::milliseconds step) {
  std::unique_ptr<RedisConn> c(new RedisConn(step));
  if (!c->reader_) return Error("out of memory");
  if (auto s = c->connect(host, port); !s) return s.error();
  if (tls)
    if (auto s = c->handshake(host, *tls); !s) return s.error();
  return c;
}

bool RedisConn::finish_step() {
  io_.restart();
  io_.run_for(step_);
  if (io_.stopped()) return true;
  boost::system::error_code ec;
  plain_.close(ec);
  if (tls_) tls_->next_layer().close(ec);
  io_.restart();
  io_.run(); // the operation ends, cancelled
  return false;
}

template <class Op> Status RedisConn::io_step(Op op, const char* what) {
  std::optional<boost::system::error_code> done;
  op([&done](const boost::system::error_code& ec, auto&&...) { done = ec; });
  if (!finish_step()) return Error(std::string(what) + ": no answer in time");
  if (*done) return Error(std::string(what) + ": " + done->message());
  return {};
}

Status RedisConn::connect(const std::string& host, int port) {
  boost::system::error_code ec;
  // Blocking, as a connection's first step always was: the decision's deadline still holds.
  const auto found = tcp::resolver(io_).resolve(host, std::to_string(port), ec);
  if (ec) return Error("resolve " + host + ": " + ec.message());
  return io_step([&](auto done) { asio::async_connect(plain_, found, done); }, "connect");
}

namespace {

// Why the handshake failed, in OpenSSL's words for a certificate that did not verify.
std::string handshake_failure(SSL* ssl, const boost::system::error_code& ec) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) return std::string("certificate not accepted: ") + X509_verify_cert_error_string(verify);
  return ec.message();
}

} // namespace

Status RedisConn::handshake(const std::string& host, asio::ssl::context& tls) {
  tls_.emplace(std::move(plain_), tls);
  SSL* ssl = tls_->native_handle();
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  // The name (or address) the certificate must carry; names are also sent as SNI.
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (!ec) { // an address: matched against the certificate's IP entries
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  std::optional<boost::system::error_code> done;
  tls_->async_handshake(asio::ssl::stream_base::client, [&done](const boost::system::error_code& e) { done = e; });
  if (!finish_step()) return Error("TLS handshake: no answer in time");
  if (*done) return Error("TLS handshake: " + handshake_failure(ssl, *done));
  return {};
}

Result<RedisReply> RedisConn::command(const std::vector<std::string_view>& args) {
  const std::string out = resp_command(args);
  auto write = [&](auto& s) {
    return io_step([&](auto done) { asio::async_write(s, asio::buffer(out), done); }, "send to Redis");
  };
  if (auto s = tls_ ? write(*tls_) : write(plain_); !s) return s.error();
  for (;;) {
    void* got = nullptr;
    if (redisReaderGetReply(reader_, &got) != REDIS_OK) return Error("Redis reply: " + std::string(reader_->errstr));
    if (got) return RedisReply(static_cast<redisReply*>(got));
    char chunk[4096];
    size_t n = 0;
    auto read = [&](auto& s) {
      return io_step(
          [&](auto done) {
            s.async_read_some(asio::buffer(chunk), [&n, done](const boost::system::error_code& ec, size_t k) mutable {
              n = k;
              done(ec);
            });
          },
          "read from Redis");
    };
    if (auto s = tls_ ? read(*tls_) : read(plain_); !s) return s.error();
    if (redisReaderFeed(reader_, chunk, n) != REDIS_OK) return Error("Redis reply: " + std::string(reader_->errstr));
  }
}

} // namespace vl::server
