#pragma once
// What the engine needs of an HTTP client: one POST (or, for a model server's list, one
// GET), answered once. Each platform implements it (libcurl, WinHTTP); the program makes
// one at start and hands it to its users. Unit tests use recording fakes.
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/diag.h"
#include "common/error.h"

namespace vl {

// What every transport promises.
inline constexpr const char* kHttpUserAgent = "Veltrik/0.1.0";
// From the start of connecting until the body has been read whole, unless a request sets
// its own limit.
inline constexpr long kHttpTotalTimeoutMs = 30000;
inline constexpr long kHttpConnectTimeoutMs = 10000;
// Far above any real reply; past it the transfer fails with a read error.
inline constexpr size_t kHttpMaxReplyBytes = size_t{4} << 20;

inline std::string reply_too_large_message() {
  return "the reply is larger than " + std::to_string(kHttpMaxReplyBytes >> 20) + " MiB";
}

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers; // "name: value", sent in this order after user-agent
  std::string body;                 // POSTed as is
  // The whole request's limit; 0: the client's own. A local model may think for minutes.
  long timeout_ms = 0;
};

// Connect: no connection was established (refused, unresolved, TLS handshake failed).
enum class TransportKind { None, Timeout, Connect, Other };

struct HttpOutcome {
  // Set when the request could not be sent or no status line arrived.
  std::optional<Error> send_error;
  TransportKind kind = TransportKind::None;
  long status = 0;
  std::string body;
  // Set when the status arrived but the body could not be read whole.
  std::optional<Error> read_error;
};

class HttpTransport {
public:
  using Done = std::function<void(HttpOutcome)>;
  virtual ~HttpTransport() = default;
  // `done` runs exactly once, on any thread, and must not block it.
  virtual void post(HttpRequest request, Done done) = 0;
  // The same for a GET; the body is not sent. Transports that never list anything need not
  // offer it.
  virtual void get(HttpRequest request, Done done) {
    (void)request;
    HttpOutcome o;
    o.send_error = Error("this transport cannot send a GET request");
    o.kind = TransportKind::Other;
    done(std::move(o));
  }
};

// Hands a transport's outcome to its caller. A handler that throws must not end the
// transport's thread (and with it the program): the failure is one diagnostic line.
inline void deliver_outcome(const HttpTransport::Done& done, HttpOutcome o) {
  try {
    done(std::move(o));
  } catch (const std::exception& e) {
    diag(std::string("[http] a reply handler failed: ") + e.what());
  } catch (...) {
    diag("[http] a reply handler failed");
  }
}

} // namespace vl
