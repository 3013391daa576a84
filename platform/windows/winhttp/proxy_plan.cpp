#include "platform/windows/winhttp/proxy_plan.h"

#include "engine/endpoints.h"

namespace vl::win {

ProxyPlan plan_proxy(const std::string& url, const UserProxySettings& settings) {
  ProxyPlan plan;
  const auto parts = parse_url(url);
  // A URL of no known form fails at the request; it is never handed to a proxy.
  if (!parts || is_private_host(parts->host)) return plan;
  plan.proxy = settings.proxy;
  plan.bypass = settings.proxy.empty() ? std::string() : settings.bypass;
  if (settings.auto_detect || !settings.auto_config_url.empty()) {
    plan.kind = ProxyPlan::Kind::Auto;
    plan.auto_detect = settings.auto_detect;
    plan.auto_config_url = settings.auto_config_url;
  } else if (!settings.proxy.empty()) {
    plan.kind = ProxyPlan::Kind::Named;
  }
  return plan;
}

} // namespace vl::win
