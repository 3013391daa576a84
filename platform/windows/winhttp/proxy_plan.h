#pragma once
// Which proxy a request takes, from the user's proxy settings (Internet Options): decided
// without Win32 calls so the rule can be tested as a table.
#include <string>

namespace vl::win {

// What WinHttpGetIEProxyConfigForCurrentUser reports, in UTF-8.
struct UserProxySettings {
  bool auto_detect = false;
  std::string auto_config_url; // a PAC script; empty: none
  std::string proxy;           // "host:port" or "http=…;https=…"; empty: none
  std::string bypass;          // "<local>;*.corp"; empty: none
};

struct ProxyPlan {
  enum class Kind { Direct, Named, Auto };
  Kind kind = Kind::Direct;
  // Named, and Auto's fallback when the script or detection gives no answer.
  std::string proxy;
  std::string bypass;
  // Auto only.
  bool auto_detect = false;
  std::string auto_config_url;
};

// Loopback and private-network hosts always go direct: no proxy outside could reach them.
ProxyPlan plan_proxy(const std::string& url, const UserProxySettings& settings);

} // namespace vl::win
