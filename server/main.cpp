// veltrik-server: the hosted enhancement service. Forwards the Veltrik app's own Messages
// request with the operator's key, within per-client limits.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "common/diag.h"
#include "engine/endpoints.h"
#include "server/redis_limiter.h"
#include "server/server.h"

namespace {

int fail(const vl::Error& e) {
  std::fprintf(stderr, "veltrik-server: %s\n", e.report().c_str());
  return 1;
}

// One I/O thread's loop; an exception that escaped a handler is reported and the loop goes on.
void run(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      vl::diag(std::string("[server] handler failed: ") + e.what());
    } catch (...) {
      vl::diag("[server] handler failed");
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  using namespace vl::server;
  auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* exit = std::get_if<Exit>(&parsed)) {
    std::fputs(exit->out.c_str(), exit->code == 0 ? stdout : stderr);
    return exit->code;
  }
  Options opts = std::get<Options>(std::move(parsed));
  std::signal(SIGPIPE, SIG_IGN);

  // A model server's key is only ever the one named: an Anthropic key from the environment or
  // the unit's credential never goes to it.
  const bool openai = opts.upstream_kind == UpstreamKind::OpenAi;
  auto key =
      openai && !opts.key_file ? vl::Result<std::optional<std::string>>(std::nullopt) : load_api_key(opts.key_file);
  if (!key) return fail(key.error());
  if (!*key && !openai)
    vl::diag("[server] no API key: set --key-file, LoadCredential=anthropic-key or ANTHROPIC_API_KEY");
  std::optional<TeamTokens> tokens;
  if (opts.tokens_file) {
    auto t = TeamTokens::load(*opts.tokens_file);
    if (!t) return fail(t.error());
    tokens = std::move(*t);
  }
  rlimit nofile{};
  const rlim_t descriptors = getrlimit(RLIMIT_NOFILE, &nofile) == 0 ? nofile.rlim_cur : 1024;
  const auto most = static_cast<std::uint32_t>(std::min<rlim_t>(descriptors / 2, 1'000'000));
  if (opts.max_connections == 0 || opts.max_connections > most) opts.max_connections = most;
  const Limits limits{opts.burst, opts.per_minute, opts.daily};
  std::unique_ptr<Limiter> limiter;
  if (opts.redis) {
    auto addr = parse_redis_url(*opts.redis);
    if (!addr) return fail(addr.error().wrap("--redis"));
    auto password = load_redis_password(opts.redis_password_file);
    if (!password) return fail(password.error());
    addr->password = std::move(*password);
    if (opts.redis_ca && !addr->tls) return fail(vl::Error("--redis-ca is for rediss:// only"));
    addr->ca = opts.redis_ca;
    auto redis = RedisLimiter::create(*addr, limits);
    if (!redis) return fail(redis.error());
    limiter = std::move(*redis);
  } else {
    limiter = std::make_unique<LocalLimiter>(limits);
  }
  auto url = parse_upstream_url(opts.upstream);
  if (!url) return fail(url.error().wrap("--upstream"));

  boost::asio::io_context io(static_cast<int>(opts.threads));
  auto upstream = Upstream::create(io.get_executor(), {*url, key->value_or(""), opts.upstream_kind, opts.upstream_ca,
                                                       opts.upstream_timeout, kMaxUpstreamReply});
  if (!upstream) return fail(upstream.error());
  Server server(io, opts, *key, std::move(tokens), std::move(limiter), std::move(*upstream));
  if (auto s = server.listen(); !s) return fail(s.error());

  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  // The first SIGTERM drains; a second one ends the drain at once.
  std::function<void(const boost::system::error_code&, int)> on_signal;
  on_signal = [&](const boost::system::error_code& ec, int) {
    if (ec) return;
    if (server.draining()) {
      vl::diag("[server] second signal: stopping without waiting");
      io.stop();
      return;
    }
    server.drain();
    signals.async_wait(on_signal);
  };
  signals.async_wait(on_signal);
  server.start();

  std::vector<std::thread> threads;
  for (unsigned i = 1; i < opts.threads; ++i) threads.emplace_back([&io] { run(io); });
  run(io);
  for (auto& t : threads) t.join();
  // Drained: what is left are idle connections, ended by the exit itself. Unwinding their
  // coroutines after the server is gone would touch freed state, so leave without it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
