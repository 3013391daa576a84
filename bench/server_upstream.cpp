// A stand-in Messages API for the service benchmark: answers every POST with one fixed reply,
// at once or after --delay-ms, on kept-alive connections. One thread, so its own cost is
// small and steady next to the service's.
//   vl_server_upstream PORT_FILE [--delay-ms N]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <boost/asio.hpp>
#include <strings.h>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

const std::string kBody =
    R"({"id":"msg_bench","type":"message","role":"assistant","content":[{"type":"text","text":"<role>bench</role>"}]})";
// Content-Length is taken from kBody, so the client reads exactly the body and can send its next
// request on the same connection.
const std::string kReply =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody.size()) +
    "\r\nConnection: keep-alive\r\n\r\n" + kBody;
// Set only in main before the loop runs; zero or less replies at once.
long delay_ms = 0;

// Header names are matched case-insensitively only right after a '\n', so the request line never
// matches. For "POST / HTTP/1.1\r\nContent-Length: 42\r\n…", strtoul skips the space and returns
// 42; with no such header the body counts as 0 bytes.
size_t content_length(const std::string& head) {
  for (size_t at = 0; (at = head.find('\n', at)) != std::string::npos;) {
    ++at;
    if (head.size() - at > 15 && strncasecmp(head.c_str() + at, "content-length:", 15) == 0)
      return std::strtoul(head.c_str() + at + 15, nullptr, 10);
  }
  return 0;
}

// buf lives across requests, so bytes read beyond one request stay for the next pass.
asio::awaitable<void> serve(tcp::socket s) {
  std::string buf;
  asio::steady_timer timer(s.get_executor());
  for (;;) {
    boost::system::error_code ec;
    const size_t head_end = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n",
                                                            asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Example: a head of 100 bytes and Content-Length 42 gives need 142.
    const size_t need = head_end + content_length(buf.substr(0, head_end));
    // Only the bytes not yet buffered are read.
    if (buf.size() < need)
      co_await asio::async_read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(need - buf.size()),
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Drops just this request and keeps any following bytes.
    buf.erase(0, need);
    if (delay_ms > 0) {
      timer.expires_after(std::chrono::milliseconds(delay_ms));
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // The reply never depends on the request and is sent only after the whole request is consumed.
    co_await asio::async_write(s, asio::buffer(kReply), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

asio::awaitable<void> accept(tcp::acceptor& a) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket s = co_await a.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) continue;
    // Disables Nagle so the small reply leaves at once; a failure here is ignored.
    s.set_option(tcp::no_delay(true), ec);
    // Every connection runs on the same single-threaded io_context, so delay_ms is shared without
    // locks.
    asio::co_spawn(a.get_executor(), serve(std::move(s)), asio::detached);
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // --delay-ms is recognised only as exactly the second and third arguments.
  if (argc == 4 && std::string(argv[2]) == "--delay-ms") delay_ms = std::atol(argv[3]);
  try {
    asio::io_context io(1);
    // Port 0 lets the system pick a free loopback port, which is then written to PORT_FILE.
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    a.listen(4096);
    if (FILE* f = std::fopen(argv[1], "w")) {
      std::fprintf(f, "%u\n", a.local_endpoint().port());
      std::fclose(f);
    }
    asio::co_spawn(io, accept(a), asio::detached);
    // Runs until an exception, since the accept loop never ends.
    io.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vl_server_upstream: %s\n", e.what());
    return 1;
  }
}
