// The WinHTTP transport against loopback servers started by run_winhttp_test.sh, and the
// proxy rule as a table.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/windows/winhttp/proxy_plan.h"
#include "platform/windows/winhttp/winhttp_transport.h"

using namespace vl;
using namespace vl::win;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// An unset variable reads as empty text, so a URL built from a missing port ends in a bare colon
// instead of crashing here.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string https_url(const std::string& path) { return "https://localhost:" + env("VL_HTTPS_PORT") + path; }

// Turns a failure to create into an exception, which gtest reports against the test that asked.
std::shared_ptr<WinHttpTransport> make_transport() {
  auto t = WinHttpTransport::create();
  if (!t) throw std::runtime_error(t.error().report());
  return *t;
}

// Turns the callback into a blocking call. The promise is shared with the callback, so a late
// callback after the 120 s timeout still has a live promise to set. The timeout ends a hung
// request with an exception instead of blocking the run.
HttpOutcome send(HttpTransport& t, HttpRequest req, bool get = false) {
  auto done = std::make_shared<std::promise<HttpOutcome>>();
  auto f = done->get_future();
  auto cb = [done](HttpOutcome o) { done->set_value(std::move(o)); };
  if (get)
    t.get(std::move(req), cb);
  else
    t.post(std::move(req), cb);
  if (f.wait_for(120s) != std::future_status::ready) throw std::runtime_error("no outcome");
  return f.get();
}

std::vector<unsigned char> from_hex(const std::string& hex) {
  std::vector<unsigned char> out;
  // Reads two hex digits per byte, so "3082" gives 0x30 and 0x82. An odd trailing digit is
  // dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Trusts the run's test CA in the user's Root store for the trusted cases, and removes it
// after (by its registry key: the store's own delete does not reach it under Wine).
class TestCa : public ::testing::Environment {
public:
  void SetUp() override {
    // Does nothing unless VL_TRUST_TEST_CA is set, so the untrusted cases run against the same
    // servers with no CA installed.
    if (env("VL_TRUST_TEST_CA").empty()) return;
    const auto der = from_hex(env("VL_TEST_CA_HEX"));
    ASSERT_FALSE(der.empty()) << "VL_TEST_CA_HEX is not set";
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(root, nullptr);
    PCCERT_CONTEXT added = nullptr;
    // Replacing an existing copy keeps a rerun from failing when an earlier run left the
    // certificate behind. `added` receives the context whose hash names the key TearDown deletes.
    const BOOL ok = CertAddEncodedCertificateToStore(
        root, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added);
    ASSERT_TRUE(ok) << GetLastError();
    // SHA-1 is 20 bytes, giving 40 uppercase hex characters for the registry key name.
    BYTE sha1[20];
    DWORD n = sizeof(sha1);
    CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, sha1, &n);
    static const char* digits = "0123456789ABCDEF";
    for (DWORD i = 0; i < n; ++i) {
      // High half of the byte first, then the low half: 0xA3 becomes "A3".
      key_ += static_cast<wchar_t>(digits[sha1[i] >> 4]);
      key_ += static_cast<wchar_t>(digits[sha1[i] & 15]);
    }
    CertFreeCertificateContext(added);
    CertCloseStore(root, 0);
  }
  void TearDown() override {
    // Stays empty when SetUp skipped or stopped early, so nothing is deleted.
    if (key_.empty()) return;
    const std::wstring path = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + key_;
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()), ERROR_SUCCESS);
  }

private:
  std::wstring key_;
};

// Registering during static initialisation makes gtest call SetUp before the first test and
// TearDown after the last. gtest owns the object.
const auto* const kTestCa = ::testing::AddGlobalTestEnvironment(new TestCa);

} // namespace

TEST(TrustedHttps, PostWithBodyAndHeadersArrivesAsSent) {
  auto t = make_transport();
  // The non-ASCII text checks that the body's UTF-8 bytes arrive unchanged.
  const std::string body = R"({"draft":"черновик"})";
  const auto o = send(*t, {https_url("/echo"), {"x-api-key: sk-test", "content-type: application/json"}, body});
  ASSERT_FALSE(o.send_error) << o.send_error->report();
  ASSERT_FALSE(o.read_error) << o.read_error->report();
  EXPECT_EQ(o.status, 200);
  const auto seen = json::parse(o.body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["path"], "/echo");
  EXPECT_EQ(seen["body"], body);
  EXPECT_EQ(seen["headers"]["user-agent"], kHttpUserAgent);
  EXPECT_EQ(seen["headers"]["x-api-key"], "sk-test");
  EXPECT_EQ(seen["headers"]["content-type"], "application/json");
}

TEST(TrustedHttps, AReplyOverTheBoundIsARefusedRead) {
  auto t = make_transport();
  // Expects the status to arrive, then the read to be refused, with the kept body no longer than
  // kHttpMaxReplyBytes.
  const auto o = send(*t, {https_url("/big"), {}, {}}, true);
  ASSERT_FALSE(o.send_error) << o.send_error->report();
  EXPECT_EQ(o.status, 200);
  ASSERT_TRUE(o.read_error);
  EXPECT_EQ(o.read_error->message(), reply_too_large_message());
  EXPECT_LE(o.body.size(), kHttpMaxReplyBytes);
}

TEST(TrustedHttps, PlainHttpToLoopbackWorks) {
  auto t = make_transport();
  const auto o = send(*t, {"http://127.0.0.1:" + env("VL_HTTP_PORT") + "/echo?x=1", {"x-n: 1"}, "plain"});
  ASSERT_FALSE(o.send_error) << o.send_error->report();
  EXPECT_EQ(o.status, 200);
  const auto seen = json::parse(o.body);
  EXPECT_EQ(seen["path"], "/echo?x=1");
  EXPECT_EQ(seen["body"], "plain");
}

TEST(TrustedHttps, ShutdownCancelsARequestInFlight) {
  auto t = make_transport();
  auto done = std::make_shared<std::promise<HttpOutcome>>();
  auto f = done->get_future();
  // Far beyond the wait below: only the cancel can end it in time.
  HttpRequest hang{https_url("/hang"), {}, "{}", 600000};
  t->post(std::move(hang), [done](HttpOutcome o) { done->set_value(std::move(o)); });
  // A second transport polls the plain-HTTP counter until it reads exactly "1", so the reset below
  // happens only once the request is in flight.
  auto probe = make_transport();
  const std::string count = "http://127.0.0.1:" + env("VL_HTTP_PORT") + "/hanging";
  while (send(*probe, {count, {}, {}}, true).body != "1") std::this_thread::yield();
  // Drops the only reference to the transport. The test expects its shutdown to deliver this
  // outcome with a cancellation error.
  t.reset();
  ASSERT_EQ(f.wait_for(120s), std::future_status::ready) << "the request was not cancelled";
  const auto o = f.get();
  ASSERT_TRUE(o.send_error);
  EXPECT_EQ(o.send_error->message(), "the request was cancelled: the program is ending");
}

TEST(UntrustedHttps, AnUnknownCaIsAClearCertificateError) {
  auto t = make_transport();
  const auto o = send(*t, {https_url("/echo"), {}, "{}"});
  ASSERT_TRUE(o.send_error);
  // A certificate failure counts as a connect failure, and it has status 0 because no response was
  // read.
  EXPECT_EQ(o.kind, TransportKind::Connect);
  EXPECT_NE(o.send_error->message().find("certificate is not trusted"), std::string::npos) << o.send_error->message();
  EXPECT_EQ(o.status, 0);
}

TEST(RefusedConnection, IsAConnectFailureWithoutStatus) {
  auto t = make_transport();
  // The test expects nothing to answer on VL_CLOSED_PORT, so the send fails before any status
  // exists.
  const auto o = send(*t, {"http://127.0.0.1:" + env("VL_CLOSED_PORT") + "/v1/messages", {}, "{}"});
  ASSERT_TRUE(o.send_error);
  EXPECT_EQ(o.kind, TransportKind::Connect) << o.send_error->message();
  EXPECT_EQ(o.status, 0);
}

TEST(ProxyPlanTable, LoopbackIsNeverProxied) {
  const UserProxySettings none;
  const UserProxySettings named{false, "", "proxy.corp:8080", "*.corp"};
  const UserProxySettings script{false, "http://wpad.corp/proxy.pac", "proxy.corp:8080", "<local>"};
  const UserProxySettings detect{true, "", "", ""};
  using K = ProxyPlan::Kind;
  struct Case {
    std::string url;
    UserProxySettings settings;
    K kind;
    std::string proxy;
  };
  // Loopback hosts stay direct under every settings kind: localhost in any letter case, an address
  // anywhere in 127.x, and [::1]. The private 192.168 address and the unparsable text are expected
  // to be direct too.
  const std::vector<Case> cases = {
      {"https://api.anthropic.com/v1/messages", none, K::Direct, ""},
      {"https://api.anthropic.com/v1/messages", named, K::Named, "proxy.corp:8080"},
      {"https://api.anthropic.com/v1/messages", script, K::Auto, "proxy.corp:8080"},
      {"https://api.anthropic.com/v1/messages", detect, K::Auto, ""},
      {"https://localhost:8443/v1/messages", named, K::Direct, ""},
      {"https://LOCALHOST/v1/messages", script, K::Direct, ""},
      {"http://127.0.0.1:8080/v1/chat/completions", detect, K::Direct, ""},
      {"http://127.1.2.3/", named, K::Direct, ""},
      {"http://[::1]:11434/v1/models", named, K::Direct, ""},
      {"http://192.168.1.20:8080/v1/models", named, K::Direct, ""},
      {"not a url", named, K::Direct, ""},
  };
  for (const auto& c : cases) {
    const ProxyPlan p = plan_proxy(c.url, c.settings);
    EXPECT_EQ(p.kind, c.kind) << c.url;
    // The proxy is compared only for plans that are not direct, so a direct plan may carry any
    // proxy text.
    EXPECT_EQ(p.kind == K::Direct ? std::string() : p.proxy, c.proxy) << c.url;
  }
  // The script URL, the bypass list and detection are checked apart, since the table compares only
  // kind and proxy.
  const ProxyPlan s = plan_proxy("https://api.anthropic.com/", script);
  EXPECT_EQ(s.auto_config_url, "http://wpad.corp/proxy.pac");
  EXPECT_EQ(s.bypass, "<local>");
  EXPECT_TRUE(plan_proxy("https://api.anthropic.com/", detect).auto_detect);
}
