#include "server/redis_limiter.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/diag.h"
#include "server/redis_conn.h"

namespace vl::server {

namespace {

// The same arithmetic as decide(), in whole units. KEYS: bucket hash, daily counter prefix.
// ARGV: burst, per minute, daily cap (0: none). The clock is Redis's own, so instances with
// skewed clocks still agree.
constexpr const char* kScript = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local per_minute = tonumber(ARGV[2])
local capacity = tonumber(ARGV[1]) * 60000
local daily = tonumber(ARGV[3])
local day = math.floor(now / 86400000)
local dkey = KEYS[2] .. ':' .. day
local used = tonumber(redis.call('GET', dkey) or '0')
if daily > 0 and used >= daily then return {0, (day + 1) * 86400000 - now} end
local b = redis.call('HMGET', KEYS[1], 'units', 'ts')
local units = tonumber(b[1]) or capacity
local ts = tonumber(b[2]) or now
units = math.min(capacity, units + math.max(0, now - ts) * per_minute)
redis.call('HSET', KEYS[1], 'units', string.format('%d', units), 'ts', string.format('%d', now))
redis.call('PEXPIRE', KEYS[1], math.ceil(capacity / per_minute) + 60000)
if units < 60000 then return {1, math.ceil((60000 - units) / per_minute)} end
redis.call('HSET', KEYS[1], 'units', string.format('%d', units - 60000))
redis.call('INCR', dkey)
redis.call('PEXPIREAT', dkey, (day + 1) * 86400000 + 3600000)
return {2, 0}
)lua";

// Each step of a connection (connect, handshake, a command) gets this long.
constexpr std::chrono::milliseconds kStep{500};

std::string error_text(const redisReply& r) { return std::string(r.str, r.len); }

} // namespace

Result<RedisAddress> parse_redis_url(const std::string& url) {
  RedisAddress a;
  a.tls = url.rfind("rediss://", 0) == 0;
  if (!a.tls && url.rfind("redis://", 0) != 0) return Error("not a redis:// or rediss:// URL");
  std::string rest = url.substr(a.tls ? 9 : 8);
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    const std::string db = rest.substr(slash + 1);
    auto [p, ec] = std::from_chars(db.data(), db.data() + db.size(), a.db);
    if (!db.empty() && (ec != std::errc() || p != db.data() + db.size() || a.db < 0))
      return Error("bad database number");
    rest = rest.substr(0, slash);
  }
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    a.user = rest.substr(0, at);
    // A password in the URL would show in the process list.
    if (a.user.empty() || a.user.find(':') != std::string::npos)
      return Error("credentials in the URL are not supported");
    rest = rest.substr(at + 1);
  }
  std::optional<std::string> port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos || (close + 1 < rest.size() && rest[close + 1] != ':')) return Error("bad host");
    if (close + 1 < rest.size()) port = rest.substr(close + 2);
    a.host = rest.substr(1, close - 1);
  } else if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    port = rest.substr(colon + 1);
    a.host = rest.substr(0, colon);
  } else {
    a.host = rest;
  }
  if (port) {
    auto [p, ec] = std::from_chars(port->data(), port->data() + port->size(), a.port);
    if (ec != std::errc() || p != port->data() + port->size() || a.port < 1 || a.port > 65535) return Error("bad port");
  }
  if (a.host.empty()) return Error("no host");
  return a;
}

Result<std::string> load_redis_password(const std::optional<std::string>& file) {
  std::optional<std::string> path = file;
  if (!path) {
    if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir) {
      const std::string p = std::string(dir) + "/redis-password";
      if (std::ifstream(p)) path = p;
    }
  }
  if (!path) return std::string();
  std::ifstream in(*path, std::ios::binary);
  std::string text;
  if (!in || !std::getline(in, text)) return Error("cannot read " + *path).wrap("read the Redis password");
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return Error(*path + " is empty").wrap("read the Redis password");
  return text;
}

struct RedisLimiter::Conn {
  std::unique_ptr<RedisConn> link;
  std::string sha;
  void drop() {
    link.reset();
    sha.clear();
  }
};

Result<std::unique_ptr<RedisLimiter>> RedisLimiter::create(RedisAddress addr, Limits limits) {
  std::unique_ptr<RedisLimiter> l(new RedisLimiter(std::move(addr), limits));
  if (l->addr_.tls) {
    auto& tls = l->tls_.emplace(boost::asio::ssl::context::tls_client);
    boost::system::error_code ec;
    if (l->addr_.ca)
      tls.load_verify_file(*l->addr_.ca, ec);
    else
      tls.set_default_verify_paths(ec);
    if (ec) return Error(ec.message()).wrap("load the CA bundle for Redis" + (l->addr_.ca ? " " + *l->addr_.ca : ""));
    tls.set_verify_mode(boost::asio::ssl::verify_peer);
  }
  // Connected at start: what stops it shows at once, not at the first request.
  boost::asio::post(l->pool_, [p = l.get()] { p->conn(); });
  return l;
}

RedisLimiter::RedisLimiter(RedisAddress addr, Limits limits) : addr_(std::move(addr)), limits_(limits) {}

RedisLimiter::~RedisLimiter() { pool_.join(); }

void RedisLimiter::note(const std::string& failure) {
  std::lock_guard lock(failure_mu_);
  if (failure == failure_) return;
  const std::string where = (addr_.tls ? "rediss://" : "redis://") + addr_.host + ":" + std::to_string(addr_.port);
  diag("[server] Redis at " + where + ": " + (failure.empty() ? std::string("connected") : failure));
  failure_ = failure;
}

std::string RedisLimiter::last_failure() const {
  std::lock_guard lock(failure_mu_);
  return failure_;
}

Result<std::string> RedisLimiter::prepare(Conn& c) {
  if (!addr_.password.empty()) {
    auto r = addr_.user.empty() ? c.link->command({"AUTH", addr_.password})
                                : c.link->command({"AUTH", addr_.user, addr_.password});
    if (!r) return r.error();
    if ((*r)->type == REDIS_REPLY_ERROR) return Error("AUTH refused: " + error_text(**r));
  }
  if (addr_.db != 0) {
    auto r = c.link->command({"SELECT", std::to_string(addr_.db)});
    if (!r) return r.error();
    if ((*r)->type == REDIS_REPLY_ERROR) return Error("SELECT refused: " + error_text(**r));
  }
  auto r = c.link->command({"SCRIPT", "LOAD", kScript});
  if (!r) return r.error();
  if ((*r)->type != REDIS_REPLY_STRING) return Error("SCRIPT LOAD refused");
  return std::string((*r)->str, (*r)->len);
}

// One connection per pool thread; a broken one is dropped and made again on next use.
RedisLimiter::Conn* RedisLimiter::conn() {
  thread_local Conn c;
  if (c.link) return &c;
  auto link = RedisConn::open(addr_.host, addr_.port, tls_ ? &*tls_ : nullptr, kStep);
  if (!link) {
    note(link.error().message());
    return nullptr;
  }
  c.link = std::move(*link);
  auto sha = prepare(c);
  if (!sha) {
    note(sha.error().message());
    c.drop();
    return nullptr;
  }
  c.sha = std::move(*sha);
  note("");
  return &c;
}

namespace {
template <class R, class Conn> struct PoolJob {
  std::function<std::optional<R>(Conn&)> work;
  std::function<Conn*()> conn;
  R fallback;
};
} // namespace

// Neither this nor its callers are coroutines, and the initiation captures plain pointers
// only: GCC 12 mishandles class-type temporaries handed to a coroutine (Asio's initiation
// included), destroying them twice.
template <class R>
boost::asio::awaitable<R> RedisLimiter::on_pool(std::function<std::optional<R>(Conn&)> work, R fallback) {
  auto* job = new PoolJob<R, Conn>{std::move(work), [this] { return conn(); }, fallback};
  auto* pool = &pool_;
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
      [job, pool](auto handler) {
        using Handler = decltype(handler);
        // Whichever comes first answers: the pool's result or the deadline, which also covers
        // the wait for a free pool thread.
        struct State {
          std::mutex mu;
          std::optional<Handler> handler;
          boost::asio::steady_timer timer;
        };
        auto back = boost::asio::get_associated_executor(handler);
        std::unique_ptr<PoolJob<R, Conn>> owned(job);
        auto st = std::shared_ptr<State>(new State{{}, std::move(handler), boost::asio::steady_timer(back)});
        auto answer = [st, back](R result) {
          std::unique_lock lock(st->mu);
          if (!st->handler) return false;
          auto h = std::move(*st->handler);
          st->handler.reset();
          lock.unlock();
          boost::asio::post(back, [h = std::move(h), result]() mutable { std::move(h)(result); });
          return true;
        };
        st->timer.expires_after(kRedisDeadline);
        st->timer.async_wait([answer, fallback = owned->fallback](const boost::system::error_code& ec) {
          if (!ec) answer(fallback);
        });
        // A plain function on the pool, its result posted back: the waiting coroutine holds no thread.
        boost::asio::post(*pool, [st, back, answer, owned = std::move(owned)]() mutable {
          {
            std::lock_guard lock(st->mu);
            if (!st->handler) return; // answered already: take no allowance nobody waits for
          }
          std::optional<R> r;
          for (int attempt = 0; attempt < 2 && !r; ++attempt)
            if (Conn* c = owned->conn()) r = owned->work(*c);
          if (answer(r.value_or(owned->fallback))) boost::asio::post(back, [st] { st->timer.cancel(); });
        });
      },
      boost::asio::use_awaitable);
}

std::optional<LimitDecision> RedisLimiter::run_script(Conn& c, const Limits& l, const std::string& client) {
  // One hash tag per client: both keys of a decision land in the same Redis Cluster slot.
  const std::string tag = "veltrik:{" + client + "}";
  const std::string bucket = tag + ":bucket", day = tag + ":day";
  const std::string burst = std::to_string(l.burst), rate = std::to_string(l.per_minute),
                    daily = std::to_string(l.daily);
  // EVALSHA with the script loaded on connect; a flushed script cache is loaded again.
  auto r = c.link->command({"EVALSHA", c.sha, "2", bucket, day, burst, rate, daily});
  if (r && (*r)->type == REDIS_REPLY_ERROR && error_text(**r).rfind("NOSCRIPT", 0) == 0)
    r = c.link->command({"EVAL", kScript, "2", bucket, day, burst, rate, daily});
  const redisReply* v = r ? r->get() : nullptr;
  if (!v || v->type != REDIS_REPLY_ARRAY || v->elements != 2 || v->element[0]->type != REDIS_REPLY_INTEGER ||
      v->element[1]->type != REDIS_REPLY_INTEGER) {
    c.drop();
    return std::nullopt;
  }
  const auto wait = std::chrono::milliseconds(v->element[1]->integer);
  switch (v->element[0]->integer) {
  case 0: return LimitDecision{LimitDecision::OverDaily, wait};
  case 1: return LimitDecision{LimitDecision::OverRate, wait};
  default: return LimitDecision{LimitDecision::Allowed, {}};
  }
}

std::optional<bool> RedisLimiter::ping(Conn& c) {
  auto r = c.link->command({"PING"});
  if (!r || (*r)->type == REDIS_REPLY_ERROR) {
    c.drop();
    return std::nullopt;
  }
  return true;
}

boost::asio::awaitable<LimitDecision> RedisLimiter::take(std::string client) {
  const Limits l = limits_;
  return on_pool<LimitDecision>([l, client = std::move(client)](Conn& c) { return run_script(c, l, client); },
                                {LimitDecision::StoreDown, {}});
}

boost::asio::awaitable<bool> RedisLimiter::reachable() { return on_pool<bool>(&RedisLimiter::ping, false); }

} // namespace vl::server
