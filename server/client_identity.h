#pragma once
// Who a request is from, for limits: the peer, or what a trusted proxy says the peer was.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/error.h"

namespace vl::server {

struct Cidr {
  boost::asio::ip::address net;
  unsigned prefix = 0;
  bool contains(const boost::asio::ip::address& a) const;
};

// ADDR or ADDR/PREFIX; an IPv4-mapped IPv6 form is taken as IPv4.
Result<Cidr> parse_cidr(const std::string& text);

// ::ffff:a.b.c.d as a.b.c.d; anything else unchanged.
boost::asio::ip::address normalised(const boost::asio::ip::address& a);

// The client behind `peer`: while the nearest hop is a trusted proxy, the entry it appended to
// X-Forwarded-For (all lines joined, right to left) is taken instead. Earlier entries are the
// client's own to forge and never read past the first untrusted one.
boost::asio::ip::address client_address(const boost::asio::ip::address& peer,
                                        const std::vector<std::string_view>& forwarded_for,
                                        const std::vector<Cidr>& trusted);

// The key limits are counted under: the IPv4 address, or the IPv6 /64 (one subscriber's usual
// allocation, so stepping through its addresses gains nothing).
std::string limit_key(const boost::asio::ip::address& a);

} // namespace vl::server
