/*
 * Requests queued by post() or get() from any thread wait in pending_ under m_; the single I/O
 * thread started by create() wakes on cv_ or curl_multi_wakeup, moves them into active_ through
 * start(), drives libcurl's multi handle, and hands each finished easy handle to finish(), which
 * turns it into an HttpOutcome for the callback. A Transfer owns everything one request needs
 * while libcurl works on it. active_ is changed only on the I/O thread and, after that thread is
 * joined, in the destructor; pending_ and stop_ are shared and guarded by m_.
 */
#include "platform/linux/curl/curl_transport.h"

#include <algorithm>
#include <cstdlib>
#include <curl/curl.h>

#include "common/diag.h"
#include "engine/endpoints.h"

namespace vl {

struct CurlTransport::Transfer {
  // Kept here for the whole transfer because CURLOPT_POSTFIELDS points at this body instead of
  // copying it.
  HttpRequest req;
  bool get = false;
  Done done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string response;
  // Set by on_body when the reply would pass kHttpMaxReplyBytes or could not be stored; finish()
  // then reports that instead of libcurl's generic write error.
  bool too_large = false;
  // libcurl writes its detailed message here through CURLOPT_ERRORBUFFER, so it must live as long
  // as the easy handle.
  char errbuf[CURL_ERROR_SIZE] = {0};
  // finish() removes the handle from the multi pool before the Transfer is destroyed. When start()
  // failed early, headers is still null, which curl_slist_free_all accepts.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

namespace {

// Runs inside libcurl's C frames: nothing may throw out of it. Returning short fails the
// transfer with CURLE_WRITE_ERROR.
size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
  auto* t = static_cast<CurlTransport::Transfer*>(user);
  const size_t len = size * n;
  // Checked before appending, so the stored reply never exceeds the cap. Returning 0 makes libcurl
  // abort the transfer, and too_large tells finish() why.
  if (t->response.size() + len > kHttpMaxReplyBytes) {
    t->too_large = true;
    return 0;
  }
  // An allocation failure while growing the buffer is reported the same way as an oversized reply.
  try {
    t->response.append(data, len);
  } catch (...) {
    t->too_large = true;
    return 0;
  }
  return len;
}

// Anything not listed, including the write error from on_body, becomes Other.
TransportKind kind_of(CURLcode code) {
  switch (code) {
  case CURLE_OPERATION_TIMEDOUT: return TransportKind::Timeout;
  case CURLE_COULDNT_CONNECT:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
  // A failed TLS handshake (untrusted or wrong certificate, an intercepting proxy) also
  // leaves no connection.
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return TransportKind::Connect;
  default: return TransportKind::Other;
  }
}

// "Name: value" as libcurl wants it: a header with a blank value must be written "Name;",
// or libcurl drops it altogether.
std::string curl_header_line(const std::string& h) {
  // "X-Key:" or "X-Key:   " becomes "X-Key;", while "X-Key: v" and a line with no colon pass
  // unchanged.
  const size_t colon = h.find(':');
  if (colon == std::string::npos || h.find_first_not_of(' ', colon + 1) != std::string::npos) return h;
  return h.substr(0, colon) + ";";
}

// A connection failure whose errbuf ends in "\n" yields "<libcurl's text>: <detail>" with the line
// break stripped. An empty errbuf gives libcurl's text alone.
std::string curl_message(CURLcode code, const char* detail) {
  std::string msg = curl_easy_strerror(code);
  if (detail && *detail) {
    std::string d = detail;
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
    msg += ": " + d;
  }
  return msg;
}

} // namespace

Result<std::shared_ptr<CurlTransport>> CurlTransport::create() {
  // A static local, so curl_global_init runs once per process. A failure is remembered, and every
  // later create() fails the same way.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return Error(std::string("libcurl failed to start: ") + curl_easy_strerror(global));
  // The constructor is private, hence new instead of make_shared.
  std::shared_ptr<CurlTransport> c(new CurlTransport());
  c->multi_ = curl_multi_init();
  if (!c->multi_) return Error("libcurl failed to create a transfer pool");
  // Connections are reused across requests (libcurl's pool, its defaults). No cap per
  // host: concurrent calls must not queue behind one another.
  c->io_ = std::thread([raw = c.get()] { raw->run(); });
  return c;
}

CurlTransport::~CurlTransport() {
  {
    std::lock_guard l(m_);
    stop_ = true;
  }
  // Wakes the thread if it is idle in cv_.wait.
  cv_.notify_all();
  // Breaks curl_multi_poll if the thread is waiting on the network.
  if (multi_) curl_multi_wakeup(multi_);
  if (io_.joinable()) io_.join();
  // Handles must leave the pool before the multi handle is cleaned up. Clearing active_ then frees
  // each easy handle through ~Transfer.
  for (auto& t : active_) curl_multi_remove_handle(multi_, t->easy);
  active_.clear();
  if (multi_) curl_multi_cleanup(multi_);
}

void CurlTransport::post(HttpRequest request, Done done) { queue(std::move(request), std::move(done), false); }

void CurlTransport::get(HttpRequest request, Done done) { queue(std::move(request), std::move(done), true); }

// Both wakeups are needed: the I/O thread may be asleep in cv_.wait with nothing in flight, or
// inside curl_multi_poll with other transfers active.
void CurlTransport::queue(HttpRequest request, Done done, bool get) {
  auto t = std::make_unique<Transfer>();
  t->req = std::move(request);
  t->get = get;
  t->done = std::move(done);
  {
    std::lock_guard l(m_);
    pending_.push_back(std::move(t));
  }
  cv_.notify_one();
  curl_multi_wakeup(multi_);
}

// Runs on the I/O thread. Every failure goes through fail_start, so the caller's callback still
// runs even though the Transfer never joins active_.
void CurlTransport::start(std::unique_ptr<Transfer> t) {
  CURL* e = curl_easy_init();
  if (!e) return fail_start(std::move(t), "libcurl could not create a request");
  t->easy = e;
  curl_easy_setopt(e, CURLOPT_URL, t->req.url.c_str());
  // Only http and https, whatever scheme the URL names.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops libcurl from using signals for its timeouts, which a multithreaded process needs.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, kHttpUserAgent);
  // A timeout_ms of 0 or below means kHttpTotalTimeoutMs. The connect limit is the smaller of that
  // total and kHttpConnectTimeoutMs, so a 2000 ms request also gets at most 2000 ms to connect.
  const long total = t->req.timeout_ms > 0 ? t->req.timeout_ms : kHttpTotalTimeoutMs;
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, total);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::min(total, kHttpConnectTimeoutMs));
  if (t->get) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->req.body.size()));
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  // Both point at the heap Transfer; moving the unique_ptr into active_ later does not change that
  // address.
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  // Trust what the curl tool trusts: a custom CA bundle or directory from the environment.
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(e, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(e, CURLOPT_CAPATH, d);
  // A loopback or private-network endpoint never goes through a proxy of the environment:
  // no proxy outside could reach it.
  if (const auto u = parse_url(t->req.url); u && is_private_host(u->host)) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  std::vector<std::string> lines;
  for (const auto& h : t->req.headers) lines.push_back(curl_header_line(h));
  // No "Expect: 100-continue" round trip and no default Accept header.
  lines.emplace_back("Expect:");
  lines.emplace_back("Accept:");
  // t->headers advances only on success, so after a failed append ~Transfer frees exactly the list
  // built so far.
  for (const auto& h : lines) {
    curl_slist* next = curl_slist_append(t->headers, h.c_str());
    if (!next) return fail_start(std::move(t), "libcurl could not take the request headers");
    t->headers = next;
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  if (CURLMcode mc = curl_multi_add_handle(multi_, e); mc != CURLM_OK)
    return fail_start(std::move(t), std::string("libcurl could not start the request: ") + curl_multi_strerror(mc));
  // From here on active_ owns the Transfer, which keeps run() polling instead of going back to
  // sleep.
  active_.push_back(std::move(t));
}

void CurlTransport::fail_start(std::unique_ptr<Transfer> t, std::string cause) {
  HttpOutcome o;
  o.send_error = Error(std::move(cause));
  o.kind = TransportKind::Other;
  // The callback is moved out first, so the Transfer's libcurl resources are released before the
  // outcome is delivered.
  Done done = std::move(t->done);
  t.reset();
  deliver_outcome(done, std::move(o));
}

void CurlTransport::finish(void* easy, int rc) {
  const auto code = static_cast<CURLcode>(rc);
  // Looked up by the easy handle pointer. A handle not in active_ is ignored.
  auto it = std::find_if(active_.begin(), active_.end(), [&](auto& t) { return t->easy == easy; });
  if (it == active_.end()) return;
  std::unique_ptr<Transfer> t = std::move(*it);
  active_.erase(it);
  // Must come before t.reset(): the easy handle is cleaned up only after it has left the pool.
  curl_multi_remove_handle(multi_, t->easy);

  HttpOutcome o;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  o.status = status;
  if (code != CURLE_OK) {
    Error err(t->too_large ? reply_too_large_message() : curl_message(code, t->errbuf));
    o.kind = kind_of(code);
    // A status line means the request was answered and only the body went wrong.
    if (status != 0)
      o.read_error = std::move(err);
    else
      o.send_error = std::move(err);
  }
  // Kept even on error, so a partial body still reaches the callback.
  o.body = std::move(t->response);
  Done done = std::move(t->done);
  t.reset();
  deliver_outcome(done, std::move(o));
}

void CurlTransport::run() {
  for (;;) {
    {
      std::unique_lock l(m_);
      // Sleep without timers while nothing is in flight.
      cv_.wait(l, [this] { return stop_ || !pending_.empty() || !active_.empty(); });
      if (stop_) return;
    }
    // Pending requests are swapped out under the lock, and start() then runs without holding m_,
    // so queue() never waits on libcurl.
    std::deque<std::unique_ptr<Transfer>> fresh;
    {
      std::lock_guard l(m_);
      fresh.swap(pending_);
    }
    for (auto& t : fresh) start(std::move(t));

    int running = 0;
    curl_multi_perform(multi_, &running);
    while (true) {
      int left = 0;
      CURLMsg* msg = curl_multi_info_read(multi_, &left);
      if (!msg) break;
      // Only completed transfers are handed to finish().
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
    // With nothing in flight, the loop returns to cv_.wait instead of polling.
    if (active_.empty()) continue;
    long timeout = -1;
    curl_multi_timeout(multi_, &timeout);
    // A value of -1 (no timer) or 5000 becomes 1000 ms, while 250 stays 250. curl_multi_wakeup can
    // still cut the wait short.
    if (timeout < 0 || timeout > 1000) timeout = 1000;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout), nullptr);
  }
}

} // namespace vl
