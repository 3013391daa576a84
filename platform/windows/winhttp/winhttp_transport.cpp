/*
 * Sends HTTP GET and POST requests through WinHTTP, each on a detached thread that runs exchange
 * and hands its outcome to finish. A Call per request sits in Shared::in_flight from start until
 * finish or the destructor answers it; the answered flag, set under Shared::m, lets only one of
 * the two deliver. Shared is held by the transport and by every request thread. It owns the direct
 * session and the proxy sessions, which session_for picks per URL from the user's settings and
 * opens on first use. exchange keeps one deadline across connect, send, response and body.
 */
#include "platform/windows/winhttp/winhttp_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/diag.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/winhttp/proxy_plan.h"

namespace vl::win {

using Clock = std::chrono::steady_clock;

struct Call {
  // close_request swaps this out under Shared::m, so of the finishing thread and the destructor
  // only the first gets a handle to close.
  HINTERNET request = nullptr; // closed by whoever takes it out first: the call or a cancel
  // Answered already (by the cancel at shutdown): the call's own outcome is dropped.
  bool answered = false;
  HttpTransport::Done done;
};

struct WinHttpTransport::Shared {
  HINTERNET session = nullptr; // direct
  std::mutex m;
  // One session per proxy (and bypass list), opened when a request first needs it.
  std::map<std::wstring, HINTERNET> proxied;
  std::set<std::shared_ptr<Call>> in_flight;
  bool stopping = false;
  // Detached request threads hold Shared too, so the sessions close only when the transport and
  // its last running request are both gone.
  ~Shared() {
    for (const auto& [_, h] : proxied) WinHttpCloseHandle(h);
    if (session) WinHttpCloseHandle(session);
  }
};

namespace {

std::string winhttp_error_text(DWORD code) {
  const std::string text = system_message(code, GetModuleHandleW(L"winhttp.dll"));
  return "WinHTTP error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

bool is_certificate_error(DWORD code) {
  switch (code) {
  case ERROR_WINHTTP_SECURE_FAILURE:
  case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
  case ERROR_WINHTTP_SECURE_INVALID_CA:
  case ERROR_WINHTTP_SECURE_INVALID_CERT:
  case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
  case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
  case ERROR_WINHTTP_SECURE_CERT_REVOKED:
  case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
  case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return true;
  default: return false;
  }
}

TransportKind kind_of(DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT) return TransportKind::Timeout;
  // A failed TLS handshake also leaves no connection.
  if (code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
      code == ERROR_WINHTTP_CONNECTION_ERROR || is_certificate_error(code))
    return TransportKind::Connect;
  return TransportKind::Other;
}

Error failure(DWORD code) {
  if (code == ERROR_WINHTTP_OPERATION_CANCELLED) return Error("the request was cancelled: the program is ending");
  if (is_certificate_error(code))
    return Error("the server's TLS certificate is not trusted by this system (" + winhttp_error_text(code) + ")");
  return Error(winhttp_error_text(code));
}

UserProxySettings user_proxy_settings() {
  UserProxySettings s;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  // On failure the defaults stand, and plan_proxy turns them into a direct request.
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return s;
  s.auto_detect = ie.fAutoDetect != FALSE;
  if (ie.lpszAutoConfigUrl) s.auto_config_url = to_utf8_lossy(ie.lpszAutoConfigUrl);
  if (ie.lpszProxy) s.proxy = to_utf8_lossy(ie.lpszProxy);
  if (ie.lpszProxyBypass) s.bypass = to_utf8_lossy(ie.lpszProxyBypass);
  // WinHTTP allocates these strings, and the caller must free them with GlobalFree.
  for (wchar_t* p : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass})
    if (p) GlobalFree(p);
  return s;
}

HINTERNET open_session(DWORD access, const std::wstring& proxy, const std::wstring& bypass) {
  return WinHttpOpen(to_wide(kHttpUserAgent).c_str(), access, proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                     bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0);
}

// The proxy is set on a session when it opens, not on each request: Wine ignores a
// request's proxy option, and connections to one proxy are pooled together anyway.
HINTERNET session_through(WinHttpTransport::Shared& s, const std::wstring& proxy, const std::wstring& bypass) {
  if (proxy.empty()) return s.session;
  std::lock_guard l(s.m);
  // Example: proxy p:8080 with bypass <local> is keyed as "p:8080\n<local>"; the same proxy with
  // another bypass list gets a session of its own.
  const std::wstring key = proxy + L'\n' + bypass;
  if (auto it = s.proxied.find(key); it != s.proxied.end()) return it->second;
  HINTERNET h = open_session(WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy, bypass);
  // A session that fails to open is not cached, so the next request tries again.
  if (h) s.proxied.emplace(key, h);
  return h;
}

// The session that takes the user's proxy for this URL; a script or detection that gives
// no answer falls back to the named proxy, if any. Null when that session cannot open.
HINTERNET session_for(WinHttpTransport::Shared& s, const std::string& url) {
  const ProxyPlan plan = plan_proxy(url, user_proxy_settings());
  if (plan.kind == ProxyPlan::Kind::Auto) {
    WINHTTP_AUTOPROXY_OPTIONS opts{};
    std::wstring script = to_wide(plan.auto_config_url);
    if (plan.auto_detect) {
      opts.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      opts.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.empty()) {
      opts.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      opts.lpszAutoConfigUrl = script.c_str();
    }
    opts.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    // When this lookup fails, control falls through below: Auto is not Direct, so plan.proxy is
    // used, and an empty one lands on the direct session in session_through.
    if (WinHttpGetProxyForUrl(s.session, to_wide(url).c_str(), &opts, &info)) {
      const bool named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy;
      // A direct answer from the script leaves proxy empty, which session_through maps to the
      // direct session.
      const std::wstring proxy = named ? info.lpszProxy : L"";
      const std::wstring bypass = named && info.lpszProxyBypass ? info.lpszProxyBypass : L"";
      if (info.lpszProxy) GlobalFree(info.lpszProxy);
      if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
      return session_through(s, proxy, bypass);
    }
  }
  if (plan.kind == ProxyPlan::Kind::Direct) return s.session;
  return session_through(s, to_wide(plan.proxy), to_wide(plan.bypass));
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The result is floored at 1 ms, so a passed deadline still yields the shortest positive timeout
  // and never zero or a negative count.
  return static_cast<int>(std::max<long long>(left, 1));
}

struct Handles {
  // Only the connection handle is owned here; the request handle lives in Call so that a cancel
  // can reach it.
  HINTERNET connect = nullptr;
  ~Handles() {
    if (connect) WinHttpCloseHandle(connect);
  }
};

// Takes the call's request handle out (once) and closes it.
void close_request(WinHttpTransport::Shared& s, Call& call) {
  HINTERNET h = nullptr;
  {
    std::lock_guard l(s.m);
    std::swap(h, call.request);
  }
  if (h) WinHttpCloseHandle(h);
}

std::string headers_block(const std::vector<std::string>& headers) {
  std::string out;
  // Each header gets a CRLF; an empty list gives an empty block, which is sent as no additional
  // headers.
  for (const auto& h : headers) out += h + "\r\n";
  return out;
}

// Reads the body within the deadline and the size bound.
void read_body(HINTERNET request, Clock::time_point deadline, HttpOutcome& o) {
  for (;;) {
    int left = remaining_ms(deadline);
    // The receive timeout is reset each round to what is left of the deadline, so the whole body
    // shares one budget.
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof(left));
    DWORD avail = 0;
    if (!WinHttpQueryDataAvailable(request, &avail)) {
      const DWORD code = GetLastError();
      o.kind = kind_of(code);
      o.read_error = failure(code);
      return;
    }
    if (avail == 0) return;
    // The bound is checked before the buffer grows: with a bound of 1000, 900 bytes read and 200
    // more available, 1100 exceeds it and the body stays at its 900 bytes.
    if (o.body.size() + avail > kHttpMaxReplyBytes) {
      o.kind = TransportKind::Other;
      o.read_error = Error(reply_too_large_message());
      return;
    }
    const size_t at = o.body.size();
    o.body.resize(at + avail);
    DWORD got = 0;
    if (!WinHttpReadData(request, o.body.data() + at, avail, &got)) {
      const DWORD code = GetLastError();
      o.body.resize(at);
      o.kind = kind_of(code);
      o.read_error = failure(code);
      return;
    }
    o.body.resize(at + got);
    // The timeouts only bound each single wait, and remaining_ms never goes below 1, so a steady
    // stream is stopped here once the deadline has passed.
    if (Clock::now() >= deadline) {
      o.kind = TransportKind::Timeout;
      o.read_error = failure(ERROR_WINHTTP_TIMEOUT);
      return;
    }
  }
}

struct Target {
  std::wstring host;
  std::wstring path; // with the query
  INTERNET_PORT port = 0;
  bool secure = false;
};

std::optional<Target> crack(const std::string& url) {
  const std::wstring w = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // Lengths of -1 ask WinHttpCrackUrl for pointers into w rather than copies, so w must outlive
  // the assigns below.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(w.c_str(), 0, 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  Target t;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.path.empty()) t.path = L"/";
  t.port = parts.nPort;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return t;
}

HttpOutcome exchange(WinHttpTransport::Shared& s, Call& call, const HttpRequest& req, bool get) {
  HttpOutcome o;
  const auto send_failed = [&o](DWORD code) {
    o.kind = kind_of(code);
    o.send_error = failure(code);
    return o;
  };
  // A timeout of 0 or less takes the default; the deadline covers the whole exchange, body
  // included.
  const long total = req.timeout_ms > 0 ? req.timeout_ms : kHttpTotalTimeoutMs;
  const auto deadline = Clock::now() + std::chrono::milliseconds(total);

  const auto target = crack(req.url);
  if (!target) {
    o.kind = TransportKind::Other;
    o.send_error = Error("not an http or https URL: " + req.url);
    return o;
  }

  HINTERNET session = session_for(s, req.url);
  if (!session) return send_failed(GetLastError());
  Handles h;
  h.connect = WinHttpConnect(session, target->host.c_str(), target->port, 0);
  if (!h.connect) return send_failed(GetLastError());
  const DWORD flags = target->secure ? WINHTTP_FLAG_SECURE : 0;
  HINTERNET request = WinHttpOpenRequest(h.connect, get ? L"GET" : L"POST", target->path.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!request) return send_failed(GetLastError());
  {
    std::lock_guard l(s.m);
    // The handle is registered under the lock the destructor also takes. Either the destructor
    // sees this handle and closes it, or this call sees stopping and quits; in that case the call
    // is already answered, so finish drops its outcome.
    call.request = request;
    // Shutdown began while this call was being set up.
    if (s.stopping) return send_failed(ERROR_WINHTTP_OPERATION_CANCELLED);
  }
  const int t = static_cast<int>(total);
  // The resolve, send and receive timeouts get the whole budget; the connect timeout is capped at
  // kHttpConnectTimeoutMs.
  WinHttpSetTimeouts(request, t, static_cast<int>(std::min(total, kHttpConnectTimeoutMs)), t, t);
  // As libcurl: a redirect is an answer of its own, not followed.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));

  const std::wstring headers = to_wide(headers_block(req.headers));
  void* body = get || req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data());
  const DWORD size = get ? 0 : static_cast<DWORD>(req.body.size());
  // A header length of -1 tells WinHTTP the block is null-terminated. The total length equals the
  // body length because the whole body is sent in this call.
  if (!WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(-1), body, size, size, 0))
    return send_failed(GetLastError());
  int left = remaining_ms(deadline);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof(left));
  if (!WinHttpReceiveResponse(request, nullptr)) return send_failed(GetLastError());
  DWORD status = 0, len = sizeof(status);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &len, WINHTTP_NO_HEADER_INDEX))
    return send_failed(GetLastError());
  o.status = static_cast<long>(status);
  read_body(request, deadline, o);
  return o;
}

} // namespace

Result<std::shared_ptr<WinHttpTransport>> WinHttpTransport::create() {
  auto shared = std::make_shared<Shared>();
  // The direct session; each request takes the user's proxy, decided per URL (session_for).
  shared->session = open_session(WINHTTP_ACCESS_TYPE_NO_PROXY, L"", L"");
  if (!shared->session) return Error("WinHTTP could not open a session: " + winhttp_error_text(GetLastError()));
  return std::shared_ptr<WinHttpTransport>(new WinHttpTransport(std::move(shared)));
}

WinHttpTransport::~WinHttpTransport() {
  std::set<std::shared_ptr<Call>> open;
  {
    // stopping, the emptied in_flight set and the answered flags change together under one lock,
    // so a request thread either finishes first or finds itself already answered.
    std::lock_guard l(shared_->m);
    shared_->stopping = true;
    open.swap(shared_->in_flight);
    for (const auto& c : open) c->answered = true;
  }
  // Closing a request handle cancels what waits on it (where the system honours that from
  // another thread); every caller is answered now either way, and a call the system does not
  // cancel ends within its own limits, its outcome dropped.
  for (const auto& c : open) {
    // Closed outside the lock, because close_request takes the same non-recursive mutex.
    close_request(*shared_, *c);
    HttpOutcome o;
    o.kind = TransportKind::Other;
    o.send_error = failure(ERROR_WINHTTP_OPERATION_CANCELLED);
    deliver_outcome(c->done, std::move(o));
  }
}

void WinHttpTransport::post(HttpRequest request, Done done) { start(std::move(request), std::move(done), false); }

void WinHttpTransport::get(HttpRequest request, Done done) { start(std::move(request), std::move(done), true); }

void WinHttpTransport::start(HttpRequest request, Done done, bool get) {
  auto call = std::make_shared<Call>();
  call->done = std::move(done);
  {
    std::lock_guard l(shared_->m);
    // The call is entered before the thread starts, so the destructor can cancel it from then on.
    shared_->in_flight.insert(call);
  }
  const auto finish = [](const std::shared_ptr<Shared>& s, const std::shared_ptr<Call>& c, HttpOutcome o) {
    // The handle is closed before the answer, so the callback never runs with the request still
    // open; a call the destructor already answered stops here.
    close_request(*s, *c);
    {
      std::lock_guard l(s->m);
      if (c->answered) return;
      c->answered = true;
      s->in_flight.erase(c);
    }
    deliver_outcome(c->done, std::move(o));
  };
  try {
    // The thread copies shared_, which keeps Shared and its sessions alive after the transport
    // itself is destroyed.
    std::thread([s = shared_, call, req = std::move(request), get, finish] {
      finish(s, call, exchange(*s, *call, req, get));
    }).detach();
  } catch (const std::system_error& e) {
    HttpOutcome o;
    o.kind = TransportKind::Other;
    o.send_error = Error(std::string("could not start the request: ") + e.what());
    finish(shared_, call, std::move(o));
  }
}

} // namespace vl::win
