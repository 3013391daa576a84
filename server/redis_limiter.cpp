#include "server/redis_limiter.h"

#include <charconv>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <hiredis/hiredis.h>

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

constexpr timeval kTimeout{0, 500'000};

struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

} // namespace

Result<RedisAddress> parse_redis_url(const std::string& url) {
  if (url.rfind("redis://", 0) != 0) return Error("not a redis:// URL");
  std::string rest = url.substr(8);
  RedisAddress a;
  if (auto slash = rest.find('/'); slash != std::string::npos) {
    const std::string db = rest.substr(slash + 1);
    auto [p, ec] = std::from_chars(db.data(), db.data() + db.size(), a.db);
    if (!db.empty() && (ec != std::errc() || p != db.data() + db.size() || a.db < 0))
      return Error("bad database number");
    rest = rest.substr(0, slash);
  }
  if (rest.find('@') != std::string::npos) return Error("credentials in the URL are not supported");
  if (auto colon = rest.rfind(':'); colon != std::string::npos && rest.find(']') == std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
    if (ec != std::errc() || p != port.data() + port.size() || a.port < 1 || a.port > 65535) return Error("bad port");
    rest = rest.substr(0, colon);
  }
  if (rest.empty()) return Error("no host");
  a.host = rest;
  return a;
}

struct RedisLimiter::Conn {
  redisContext* ctx = nullptr;
  std::string sha;
  ~Conn() { drop(); }
  void drop() {
    if (ctx) redisFree(ctx);
    ctx = nullptr;
    sha.clear();
  }
};

RedisLimiter::RedisLimiter(RedisAddress addr, Limits limits) : addr_(std::move(addr)), limits_(limits) {}

RedisLimiter::~RedisLimiter() { pool_.join(); }

// One connection per pool thread; a broken one is dropped and made again on next use.
RedisLimiter::Conn* RedisLimiter::conn() {
  thread_local Conn c;
  if (c.ctx && !c.ctx->err) return &c;
  c.drop();
  c.ctx = redisConnectWithTimeout(addr_.host.c_str(), addr_.port, kTimeout);
  if (!c.ctx || c.ctx->err) {
    c.drop();
    return nullptr;
  }
  redisSetTimeout(c.ctx, kTimeout);
  if (addr_.db != 0) {
    Reply r(static_cast<redisReply*>(redisCommand(c.ctx, "SELECT %d", addr_.db)));
    if (!r || r->type == REDIS_REPLY_ERROR) {
      c.drop();
      return nullptr;
    }
  }
  Reply r(static_cast<redisReply*>(redisCommand(c.ctx, "SCRIPT LOAD %s", kScript)));
  if (!r || r->type != REDIS_REPLY_STRING) {
    c.drop();
    return nullptr;
  }
  c.sha.assign(r->str, r->len);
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
        auto back = boost::asio::get_associated_executor(handler);
        // A plain function on the pool, its result posted back: the waiting coroutine holds no thread.
        boost::asio::post(*pool, [job, back, handler = std::move(handler)]() mutable {
          std::unique_ptr<PoolJob<R, Conn>> owned(job);
          std::optional<R> r;
          for (int attempt = 0; attempt < 2 && !r; ++attempt)
            if (Conn* c = owned->conn()) r = owned->work(*c);
          const R result = r.value_or(owned->fallback);
          boost::asio::post(back, [handler = std::move(handler), result]() mutable { std::move(handler)(result); });
        });
      },
      boost::asio::use_awaitable);
}

std::optional<LimitDecision> RedisLimiter::run_script(Conn& c, const Limits& l, const std::string& client) {
  const std::string bucket = "veltrik:bucket:" + client, day = "veltrik:day:" + client;
  const std::string burst = std::to_string(l.burst), rate = std::to_string(l.per_minute),
                    daily = std::to_string(l.daily);
  // EVALSHA with the script loaded on connect; a flushed script cache is loaded again.
  Reply r(static_cast<redisReply*>(redisCommand(c.ctx, "EVALSHA %s 2 %b %b %s %s %s", c.sha.c_str(), bucket.data(),
                                                bucket.size(), day.data(), day.size(), burst.c_str(), rate.c_str(),
                                                daily.c_str())));
  if (r && r->type == REDIS_REPLY_ERROR && std::string_view(r->str, r->len).rfind("NOSCRIPT", 0) == 0)
    r.reset(
        static_cast<redisReply*>(redisCommand(c.ctx, "EVAL %s 2 %b %b %s %s %s", kScript, bucket.data(), bucket.size(),
                                              day.data(), day.size(), burst.c_str(), rate.c_str(), daily.c_str())));
  if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2 || r->element[0]->type != REDIS_REPLY_INTEGER ||
      r->element[1]->type != REDIS_REPLY_INTEGER) {
    c.drop();
    return std::nullopt;
  }
  const auto wait = std::chrono::milliseconds(r->element[1]->integer);
  switch (r->element[0]->integer) {
  case 0: return LimitDecision{LimitDecision::OverDaily, wait};
  case 1: return LimitDecision{LimitDecision::OverRate, wait};
  default: return LimitDecision{LimitDecision::Allowed, {}};
  }
}

std::optional<bool> RedisLimiter::ping(Conn& c) {
  Reply r(static_cast<redisReply*>(redisCommand(c.ctx, "PING")));
  if (!r || r->type == REDIS_REPLY_ERROR) {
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
