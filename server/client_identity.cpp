/*
 * Decides which address a request's limits are charged to. IPv4-mapped IPv6 is folded to IPv4
 * first, and Cidr ranges from parse_cidr mark trusted proxies. client_address walks
 * X-Forwarded-For right to left while the hop is trusted, and limit_key groups IPv6 clients by
 * /64.
 */
#include "server/client_identity.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace vl::server {

namespace asio = boost::asio;
using asio::ip::address;

address normalised(const address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<address> parse_address(std::string_view s) {
  boost::system::error_code ec;
  const auto a = asio::ip::make_address(std::string(trimmed(s)), ec);
  if (ec) return std::nullopt;
  return normalised(a);
}

template <size_t N>
bool prefix_equal(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b, unsigned bits) {
  for (size_t i = 0; i < N && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    // Whole bytes are masked with 0xFF and the last partial byte by its top bits: 12 bits compare
    // byte 0 fully and byte 1 under 0xF0.
    const unsigned mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

} // namespace

bool Cidr::contains(const address& raw) const {
  const address a = normalised(raw);
  // An IPv4 address never matches an IPv6 range, and an IPv6 address never matches an IPv4 range.
  if (a.is_v4() != net.is_v4()) return false;
  if (a.is_v4()) return prefix_equal(a.to_v4().to_bytes(), net.to_v4().to_bytes(), prefix);
  return prefix_equal(a.to_v6().to_bytes(), net.to_v6().to_bytes(), prefix);
}

Result<Cidr> parse_cidr(const std::string& text) {
  const auto slash = text.find('/');
  const auto net = parse_address(std::string_view(text).substr(0, slash));
  if (!net) return Error("not an address or ADDR/PREFIX: " + text);
  // Without a slash the prefix is the full length, which is a single host.
  Cidr c{*net, net->is_v4() ? 32u : 128u};
  if (slash != std::string::npos) {
    const std::string_view bits = std::string_view(text).substr(slash + 1);
    unsigned n = 0;
    auto [p, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
    // A mapped address was given in IPv6 terms: its prefix counts the 96 bits before the IPv4 part.
    const bool mapped = text.find(':') != std::string::npos && net->is_v4();
    if (mapped && n >= 96) n -= 96;
    if (ec != std::errc() || p != bits.data() + bits.size() || bits.empty() || n > c.prefix)
      return Error("bad prefix length: " + text);
    c.prefix = n;
  }
  return c;
}

address client_address(const address& peer, const std::vector<std::string_view>& forwarded_for,
                       const std::vector<Cidr>& trusted) {
  const auto is_trusted = [&](const address& a) {
    for (const auto& c : trusted)
      if (c.contains(a)) return true;
    return false;
  };
  address hop = normalised(peer);
  // Right to left over every line, as if they were one comma-separated list.
  for (auto line = forwarded_for.rbegin(); line != forwarded_for.rend(); ++line) {
    std::string_view rest = *line;
    for (;;) {
      if (!is_trusted(hop)) return hop;
      const auto comma = rest.rfind(',');
      const std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
      // An entry that is not an address ends the walk at the last hop that was one.
      const auto next = parse_address(entry);
      if (!next) return hop;
      hop = *next;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
  }
  return hop;
}

std::string limit_key(const address& raw) {
  const address a = normalised(raw);
  if (a.is_v4()) return a.to_string();
  auto bytes = a.to_v6().to_bytes();
  // Only the upper 64 bits are kept: 2001:db8::1 and 2001:db8::2 both give "2001:db8::/64".
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

} // namespace vl::server
