// A client's bytes as the service reads them: a request parser with the service's limits and
// a read buffer that never grows past its maximum. Whatever arrives, the buffer stays bounded,
// a request the service would take has a body it can find the end of (no transfer coding but
// plain chunked, within the body limit), and the body check never accepts what is not the
// program's own Messages request.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include "engine/endpoints.h"
#include "fuzz/check.h"
#include "server/request_check.h"
#include "server/server.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

void check_taken(const http::request<http::string_body>& req) {
  std::vector<std::string_view> codings;
  for (auto [at, end] = req.equal_range(http::field::transfer_encoding); at != end; ++at)
    codings.push_back(at->value());
  if (vl::server::check_transfer_coding(codings, req.version())) return; // refused with 400
  VL_PROPERTY(codings.size() <= 1, "one Transfer-Encoding line at most");
  VL_PROPERTY(req.body().size() <= vl::server::kMaxBody, "body within its limit");
  if (vl::server::check_request_body(req.body())) return;
  const auto j = nlohmann::json::parse(req.body(), nullptr, false);
  VL_PROPERTY(j.is_object() && j.value("model", "") == vl::ENHANCE_MODEL, "an accepted body is the program's request");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  std::string_view in = fuzz_text(data, size);
  beast::flat_buffer buf(vl::server::kMaxRead);
  // Several requests on one connection, as keep-alive allows.
  for (int requests = 0; requests < 4 && !in.empty(); ++requests) {
    http::request_parser<http::string_body> p;
    p.header_limit(vl::server::kMaxHeader);
    p.body_limit(vl::server::kMaxBody);
    p.eager(true);
    beast::error_code ec;
    while (!p.is_done()) {
      // As a read would: only as much as the buffer may still take.
      const size_t room = buf.max_size() - buf.size();
      const size_t n = std::min({room, in.size(), size_t{4096}});
      if (n > 0) {
        auto dst = buf.prepare(n);
        std::memcpy(dst.data(), in.data(), n);
        buf.commit(n);
        in.remove_prefix(n);
      }
      const size_t used = p.put(buf.data(), ec);
      buf.consume(used);
      VL_PROPERTY(buf.size() <= vl::server::kMaxRead, "the read buffer stays within its maximum");
      if (ec == http::error::need_more) {
        if (n == 0) return 0; // input over, or the buffer full: the service answers 400 or waits
        ec = {};
        continue;
      }
      if (ec) return 0;                  // refused
      if (used == 0 && n == 0) return 0; // nothing more to give it
    }
    check_taken(p.get());
  }
  return 0;
}
