// The engine over the libcurl transport, and the key commands against the mock Messages API
// (tests/mock/mock_api.py, path in VL_MOCK_API) on loopback. The KeyCommandsLive tests use
// the session's Secret Service: run them inside tests/harness/desktop-session.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/text.h"
#include "common/thread_pool.h"
#include "core/command_router.h"
#include "core/commands.h"
#include "engine/enhancer.h"
#include "engine/key_verifier.h"
#include "keystore/key_commands.h"
#include "keystore/key_store.h"
#include "platform/linux/curl/curl_transport.h"
#include "platform/linux/secret/libsecret_store.h"

extern char** environ;

using namespace vl;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Loopback traffic must not be routed through a proxy of the caller's environment.
const bool proxies_cleared = [] {
  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    ::unsetenv(v);
  return true;
}();

// One transport for the process, as the program makes one at start.
std::shared_ptr<HttpTransport> transport() {
  static const std::shared_ptr<HttpTransport> made = [] {
    auto t = CurlTransport::create();
    if (!t) throw std::runtime_error(t.error().report());
    return std::shared_ptr<HttpTransport>(std::move(*t));
  }();
  return made;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/vl-engine-it-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One mock_api.py process, ended when this goes out of scope.
class Mock {
public:
  explicit Mock(const fs::path& parent, std::vector<std::string> extra = {}) {
    const char* script = std::getenv("VL_MOCK_API");
    if (!script) throw std::runtime_error("VL_MOCK_API is not set");
    const char* python = std::getenv("VL_PYTHON");
    std::string dir = (parent / "mock-XXXXXX").string();
    if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
    log_ = fs::path(dir) / "requests.jsonl";
    const fs::path port_file = fs::path(dir) / "port";
    std::vector<std::string> args = {python ? python : "python3", script,  "--port-file",
                                     port_file.string(),          "--log", log_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start the mock");
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      std::this_thread::sleep_for(50ms);
      std::ifstream in(port_file);
      in >> port_;
    }
    if (port_ == 0) throw std::runtime_error("the mock did not start");
  }
  ~Mock() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Mock(const Mock&) = delete;
  Mock& operator=(const Mock&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/v1/messages") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Queues the next replies (see mock_api.py for their form).
  void queue(const json& replies) const {
    CURL* c = curl_easy_init();
    const std::string body = replies.dump();
    const std::string target = url("/__mock/next");
    curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK || status != 200) throw std::runtime_error("the mock refused the queue");
  }

  std::vector<json> requests() const {
    std::vector<json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }

private:
  fs::path log_;
  pid_t pid_ = 0;
  int port_ = 0;
};

// A loopback port nobody listens on: connections are refused.
int closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

class RecordingEvents final : public EventSink {
public:
  void emit(std::string_view name, const json& payload) override {
    std::lock_guard l(m);
    events.emplace_back(std::string(name), payload);
  }
  std::mutex m;
  std::vector<std::pair<std::string, json>> events;
};

// ---- one client, many calls ----------------------------------------------------------

TEST(HttpReuse, TwoCallsInARowShareOneConnection) {
  TempDir tmp;
  Mock mock(tmp.path);
  RecordingEvents events;
  Enhancer enhancer(
      events, [] { return std::optional<std::string>("sk-ant-reuse-key"); },
      Endpoints{mock.url("/v1/messages"), mock.url("/v1/enhance")}, transport());
  auto first = enhancer.enhance_blocking("первый", "default");
  auto second = enhancer.enhance_blocking("второй", "code");
  ASSERT_TRUE(first) << first.error().report();
  ASSERT_TRUE(second) << second.error().report();
  EXPECT_EQ(*first, "<ENHANCED>");
  EXPECT_EQ(*second, "<ENHANCED>");

  const auto reqs = mock.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["conn"], reqs[1]["conn"]) << "the second call reused the first call's connection";
  EXPECT_EQ(reqs[0]["peer_port"], reqs[1]["peer_port"]);
  const std::vector<std::pair<std::string, json>> once_each = {{"enhance:progress", "calling_api"},
                                                               {"enhance:progress", "calling_api"}};
  EXPECT_EQ(events.events, once_each);
}

TEST(HttpReuse, ConcurrentCallsBothComplete) {
  TempDir tmp;
  Mock mock(tmp.path);
  mock.queue(json::array({{{"echo", true}, {"delay_ms", 2500}}, {{"echo", true}, {"delay_ms", 2500}}}));
  RecordingEvents events;
  Enhancer enhancer(
      events, [] { return std::optional<std::string>("sk-ant-concurrent"); },
      Endpoints{mock.url("/v1/messages"), mock.url("/v1/enhance")}, transport());

  std::promise<Result<std::string>> a, b;
  const auto start = std::chrono::steady_clock::now();
  enhancer.enhance("первый черновик", "default", [&](Result<std::string> r) { a.set_value(std::move(r)); });
  enhancer.enhance("второй черновик", "default", [&](Result<std::string> r) { b.set_value(std::move(r)); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << "the caller is not held while the calls wait";
  auto fa = a.get_future(), fb = b.get_future();
  ASSERT_EQ(fa.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(fb.wait_for(20s), std::future_status::ready);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  auto ra = fa.get(), rb = fb.get();
  ASSERT_TRUE(ra) << ra.error().report();
  ASSERT_TRUE(rb) << rb.error().report();
  EXPECT_EQ(*ra, "ENHANCED: первый черновик");
  EXPECT_EQ(*rb, "ENHANCED: второй черновик");
  EXPECT_LT(elapsed, 4500ms) << "both 2.5 s replies were awaited at the same time";
  const auto reqs = mock.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0]["conn"], reqs[1]["conn"]);
}

// enhance_text as the settings page calls it: through the router, on the task pool, many at once.
TEST(ConcurrentEnhanceText, EveryCallGetsItsOwnReply) {
  constexpr int kCalls = 8;
  TempDir tmp;
  Mock mock(tmp.path);
  json replies = json::array();
  for (int i = 0; i < kCalls; ++i) replies.push_back({{"echo", true}, {"delay_ms", 200}});
  mock.queue(replies);
  RecordingEvents events;
  Enhancer enhancer(
      events, [] { return std::optional<std::string>("sk-ant-concurrent"); },
      Endpoints{mock.url("/v1/messages"), mock.url("/v1/enhance")}, transport());
  ThreadPool pool(4);
  CommandRouter router(pool);
  router.add_async(
      "enhance_text", {{"text", ArgType::String}, {"preset", ArgType::String}}, [&](const Json& a, Reply reply) {
        enhance_text(enhancer, a["text"].get<std::string>(), a["preset"].get<std::string>(), std::move(reply));
      });

  std::vector<std::promise<Result<Json>>> done(kCalls);
  for (int i = 0; i < kCalls; ++i)
    router.dispatch("enhance_text", Json{{"text", "черновик " + std::to_string(i)}, {"preset", "default"}},
                    [&done, i](Result<Json> r) { done[i].set_value(std::move(r)); });
  for (int i = 0; i < kCalls; ++i) {
    auto f = done[i].get_future();
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready) << "call " << i;
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().report();
    EXPECT_EQ(*r, "ENHANCED: черновик " + std::to_string(i));
  }
  EXPECT_EQ(mock.requests().size(), static_cast<size_t>(kCalls));
  // Nothing would ever hide a pill shown for a test: the page's result area is its feedback.
  EXPECT_EQ(events.events.size(), 0u);
}

// ---- key commands ------------------------------------------------------------------

const std::string kAttrs = "service app.veltrik.desktop.client username anthropic_api_key";
const std::string kNoEntry = "No matching entry found in secure storage";

std::optional<std::string> keyring_lookup() {
  FILE* p = ::popen(("secret-tool lookup " + kAttrs + " 2>/dev/null").c_str(), "r");
  std::string out;
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

void keyring_store(const std::string& value) {
  FILE* p = ::popen(("secret-tool store --label='Veltrik test' " + kAttrs).c_str(), "w");
  std::fwrite(value.data(), 1, value.size(), p);
  ASSERT_EQ(::pclose(p), 0);
}

void keyring_clear() { (void)std::system(("secret-tool clear " + kAttrs + " 2>/dev/null").c_str()); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

// A credential store that cannot be opened, or whose entry refuses every secret.
class FailingStore final : public CredentialStore {
public:
  bool open_fails = false;
  Result<std::unique_ptr<CredentialEntry>> open(const std::string&, const std::string&) override {
    if (open_fails) return Error("no Secret Service on this bus");
    return std::unique_ptr<CredentialEntry>(new Refusing());
  }

private:
  struct Refusing final : CredentialEntry {
    Result<std::string> get() override { return Error(kNoEntry); }
    Status set(const std::string&) override { return Error("the collection is locked"); }
    Status remove() override { return Error(kNoEntry); }
  };
};

class KeyCommandsBase : public ::testing::Test {
protected:
  void make(CredentialStore& store, std::optional<fs::path> config, std::string url = {}) {
    config_ = config;
    mock_ = std::make_unique<Mock>(tmp_.path);
    keys_ = std::make_unique<KeyStore>(
        store,
        [this]() -> std::optional<std::string> { return config_ ? std::optional(config_->string()) : std::nullopt; },
        [this](std::string_view l) {
          std::lock_guard g(m_);
          lines_.emplace_back(l);
        });
    verifier_ = std::make_unique<KeyVerifier>(url.empty() ? mock_->url("/v1/messages") : url, transport());
    commands_ = std::make_unique<KeyCommands>(
        *keys_, pool_,
        [v = verifier_.get()](const std::string& k, std::function<void(Status)> d) { v->verify(k, std::move(d)); });
  }

  Status set_key(const std::string& key, std::chrono::seconds limit = 60s) {
    auto done = std::make_shared<std::promise<Status>>();
    auto f = done->get_future();
    commands_->set_anthropic_key(key, [done](Status s) { done->set_value(std::move(s)); });
    if (f.wait_for(limit) != std::future_status::ready) return Error("set_anthropic_key did not finish");
    return f.get();
  }
  std::vector<std::string> take_lines() {
    std::lock_guard g(m_);
    return std::exchange(lines_, {});
  }
  fs::path key_path() const { return *config_ / "anthropic.key"; }
  std::string error_of(const Status& s) { return s ? std::string("<success>") : s.error().message(); }

  TempDir tmp_;
  ThreadPool pool_{2};
  std::optional<fs::path> config_;
  std::unique_ptr<Mock> mock_;
  std::unique_ptr<KeyStore> keys_;
  std::unique_ptr<KeyVerifier> verifier_;
  std::unique_ptr<KeyCommands> commands_;
  std::mutex m_;
  std::vector<std::string> lines_;
  const std::string key30 = "sk-ant-" + std::string(23, 'k');
};

class KeyCommandsLive : public KeyCommandsBase {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside tests/harness/desktop-session.sh";
    keyring_clear();
    make(secrets_, tmp_.path / "config" / kAppId);
  }
  void TearDown() override { keyring_clear(); }
  LibsecretStore secrets_;
};

TEST_F(KeyCommandsLive, FormRuleCountsBytesAndNeedsThePrefix) {
  struct Case {
    std::string key;
    bool sent;
  } cases[] = {
      {"sk-ant-" + std::string(22, 'a'), false},               // 29 bytes
      {"sk-ant-" + std::string(23, 'a'), true},                // 30 bytes
      {"sk-ant-жжжжжжжжжжж", false},                           // 29 bytes, 18 characters
      {"sk-ant-жжжжжжжжжжжa", true},                           // 30 bytes, 19 characters
      {" \n sk-ant-" + std::string(22, 'a') + "\r\n ", false}, // 29 once trimmed
      {"sk-xyz-" + std::string(30, 'a'), false},
      {"SK-ANT-" + std::string(30, 'a'), false},
      {"sk-ant" + std::string(30, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    keyring_clear();
    const size_t before = mock_->requests().size();
    const Status s = set_key(c.key);
    EXPECT_EQ(mock_->requests().size(), before + (c.sent ? 1 : 0));
    if (c.sent) {
      EXPECT_TRUE(s.ok()) << error_of(s);
      EXPECT_EQ(keyring_lookup(), c.key);
    } else {
      EXPECT_EQ(error_of(s), "Doesn't look like an Anthropic API key — expected `sk-ant-…`.");
      EXPECT_EQ(keyring_lookup(), std::nullopt);
      EXPECT_FALSE(fs::exists(key_path()));
    }
  }
}

TEST_F(KeyCommandsLive, VerifiedKeyIsStoredInTheKeyring) {
  const std::string key = "sk-ant-api03-" + std::string(40, 'Z') + "wxyz";
  fs::create_directories(key_path().parent_path());
  std::ofstream(key_path()) << "sk-ant-an-older-file-key-xxxxxxxxxx";

  const Status s = set_key("\t " + key + " \r\n");
  ASSERT_TRUE(s.ok()) << error_of(s);

  const auto reqs = mock_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  const std::string body =
      R"({"max_tokens":1,"messages":[{"content":"ok","role":"user"}],"model":"claude-haiku-4-5-20251001"})";
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["path"], "/v1/messages");
  EXPECT_EQ(reqs[0]["body"], body);
  const json headers = json::array({{"Host", "127.0.0.1:" + std::to_string(mock_->port())},
                                    {"User-Agent", "Veltrik/0.1.0"},
                                    {"x-api-key", key},
                                    {"anthropic-version", "2023-06-01"},
                                    {"content-type", "application/json"},
                                    {"Content-Length", std::to_string(body.size())}});
  EXPECT_EQ(reqs[0]["headers"], headers);

  EXPECT_EQ(keyring_lookup(), key) << "stored trimmed, where secret-tool finds it";
  EXPECT_EQ(take_lines(), std::vector<std::string>{"[key] save: keyring OK"});
  EXPECT_FALSE(fs::exists(key_path()));
}

TEST_F(KeyCommandsLive, RefusedVerificationStoresNothing) {
  struct Case {
    json reply;
    std::string error;
  } cases[] = {
      {{{"status", 401}, {"body", {{"type", "error"}}}},
       "Anthropic rejected the key. Double-check it at console.anthropic.com."},
      {{{"status", 403}, {"body", "forbidden"}},
       "Anthropic rejected the key. Double-check it at console.anthropic.com."},
      {{{"status", 429}, {"body", {{"error", "rate"}}}}, "Rate-limited by Anthropic. Wait a moment and try again."},
      {{{"status", 500}, {"body", "upstream exploded\nat line 2"}},
       "Anthropic returned HTTP 500 Internal Server Error: upstream exploded\nat line 2"},
      {{{"status", 503}, {"body", {{"error", {{"type", "overloaded_error"}}}}}},
       R"(Anthropic returned HTTP 503 Service Unavailable: {"error":{"type":"overloaded_error"}})"},
      {{{"status", 302}, {"body", ""}}, "Anthropic returned HTTP 302 Found: "},
  };
  keyring_store("sk-ant-earlier-key");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    mock_->queue(json::array({c.reply}));
    EXPECT_EQ(error_of(set_key(key30)), c.error);
    EXPECT_EQ(keyring_lookup(), "sk-ant-earlier-key");
    EXPECT_FALSE(fs::exists(key_path()));
    EXPECT_EQ(take_lines(), std::vector<std::string>{});
  }
  EXPECT_EQ(mock_->requests().size(), std::size(cases));
}

TEST_F(KeyCommandsLive, UnreachableEndpoint) {
  make(secrets_, tmp_.path / "config" / kAppId, "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/messages");
  EXPECT_EQ(error_of(set_key(key30)), "Can't reach Anthropic. Check your internet.");
  EXPECT_EQ(keyring_lookup(), std::nullopt);
  EXPECT_FALSE(fs::exists(key_path()));
}

// A failed TLS handshake (here a certificate nobody trusts, as an intercepting proxy would
// show) means no connection was made.
TEST_F(KeyCommandsLive, UntrustedCertificateReadsAsUnreachable) {
  const fs::path cert = tmp_.path / "self-signed.pem", key = tmp_.path / "self-signed.key";
  const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                                "subjectAltName=IP:127.0.0.1 -keyout " +
                                key.string() + " -out " + cert.string() + " 2>/dev/null";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  Mock tls(tmp_.path, {"--tls-cert", cert.string(), "--tls-key", key.string()});
  make(secrets_, tmp_.path / "config" / kAppId, "https://127.0.0.1:" + std::to_string(tls.port()) + "/v1/messages");
  EXPECT_EQ(error_of(set_key(key30)), "Can't reach Anthropic. Check your internet.");
  EXPECT_TRUE(tls.requests().empty());
  EXPECT_EQ(keyring_lookup(), std::nullopt);
  EXPECT_FALSE(fs::exists(key_path()));
}

TEST_F(KeyCommandsLive, HangingVerificationTimesOut) {
  mock_->queue(json::array({{{"hang", true}}}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(set_key(key30, 90s)), "Anthropic did not respond in 30s. Check your internet.");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 28s);
  EXPECT_LE(elapsed, 45s);
  EXPECT_EQ(keyring_lookup(), std::nullopt);
  EXPECT_FALSE(fs::exists(key_path()));
}

TEST_F(KeyCommandsLive, WhiteSpaceClearsBothStores) {
  keyring_store(key30);
  fs::create_directories(key_path().parent_path());
  std::ofstream(key_path()) << key30;

  ASSERT_TRUE(set_key(" \t\r\n ").ok());
  EXPECT_TRUE(mock_->requests().empty());
  EXPECT_EQ(keyring_lookup(), std::nullopt);
  EXPECT_FALSE(fs::exists(key_path()));
  EXPECT_TRUE(take_lines().empty());

  EXPECT_FALSE(commands_->has_anthropic_key());
  EXPECT_EQ(commands_->anthropic_key_preview(), std::nullopt);
  EXPECT_EQ(commands_->debug_key_state(), "keyring: MISS (" + kNoEntry + ") | file: MISS @ " + key_path().string());
  // Clearing again, with nothing left to delete, still succeeds.
  EXPECT_TRUE(set_key("").ok());
}

TEST_F(KeyCommandsLive, PreviewAndDebugState) {
  const std::string path = key_path().string();
  const std::string ring_key = "sk-ant-api03-" + std::string(30, 'q') + "WXYZ";
  keyring_store(ring_key);
  take_lines();
  const auto preview = commands_->anthropic_key_preview();
  EXPECT_EQ(preview, "sk-ant-…WXYZ");
  EXPECT_EQ(utf8_length(preview.value_or("")), 12u);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"[key] read: keyring HIT, len=47"});
  EXPECT_EQ(commands_->debug_key_state(), "keyring: HIT (len=47) | file: MISS @ " + path);
  EXPECT_TRUE(take_lines().empty()) << "the summary writes no diagnostic lines";

  keyring_clear();
  fs::create_directories(key_path().parent_path());
  std::ofstream(key_path()) << "  sk-ant-file-ключ\n";
  EXPECT_EQ(commands_->anthropic_key_preview(), "sk-ant-…ключ");
  EXPECT_EQ(commands_->debug_key_state(), "keyring: MISS (" + kNoEntry + ") | file: HIT (len=20) @ " + path);

  keyring_store("ab ");
  EXPECT_EQ(commands_->anthropic_key_preview(), "sk-ant-…ab ") << "a keyring value is taken as stored";
}

class KeyCommandsFailingStore : public KeyCommandsBase {
protected:
  FailingStore store_;
};

TEST_F(KeyCommandsFailingStore, FileTakesTheKeyWhenTheKeyringCannot) {
  struct Case {
    bool open_fails;
    std::string line;
  } cases[] = {
      {true, "[key] save: keyring OPEN_ERR (open keyring entry) — file fallback covers it"},
      {false, "[key] save: keyring SET_ERR (the collection is locked) — file fallback covers it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const fs::path top = tmp_.path / (c.open_fails ? "open" : "set");
    store_.open_fails = c.open_fails;
    make(store_, top / "two" / "levels" / kAppId);

    ASSERT_TRUE(set_key(" " + key30 + "\n").ok());
    const std::string written = "[key] save: file written at Some(\"" + key_path().string() + "\")";
    EXPECT_EQ(take_lines(), (std::vector<std::string>{c.line, written}));
    EXPECT_EQ(slurp(key_path()), key30) << "the key alone, no newline";
    EXPECT_EQ(mode_of(key_path()) & 07777, 0600u);
    for (const fs::path& d : {top / "two", top / "two" / "levels", *config_}) EXPECT_EQ(mode_of(d) & 07777, 0700u) << d;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(*config_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"anthropic.key"}) << "no temporary file is left behind";
  }
}

TEST_F(KeyCommandsFailingStore, SymlinkAtTheKeyPathIsReplacedNotFollowed) {
  store_.open_fails = true;
  make(store_, tmp_.path / "config" / kAppId);
  const fs::path victim = tmp_.path / "victim.txt";
  std::ofstream(victim) << "precious";
  fs::create_directories(*config_);
  fs::create_symlink(victim, key_path());

  ASSERT_TRUE(set_key(key30).ok());
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_TRUE(S_ISREG(mode_of(key_path())));
  EXPECT_EQ(mode_of(key_path()) & 07777, 0600u);
  EXPECT_EQ(slurp(key_path()), key30);
}

TEST_F(KeyCommandsFailingStore, NoConfigurationDirectory) {
  store_.open_fails = true;
  make(store_, std::nullopt);
  EXPECT_EQ(error_of(set_key(key30)), "config dir unavailable");
  // Neither store took the key, and the line says so.
  EXPECT_EQ(take_lines(),
            std::vector<std::string>{"[key] save: keyring OPEN_ERR (open keyring entry) — file fallback failed too"});
  EXPECT_EQ(commands_->debug_key_state(), "keyring: OPEN_ERR (open keyring entry) | file: MISS @ <no config dir>");
  EXPECT_FALSE(commands_->has_anthropic_key());
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"[key] read: keyring OPEN_ERR (open keyring entry)",
                                                    "[key] read: file MISS at None"}));
}

} // namespace
