/*
 * Answers requests on the veltrik scheme from the embedded page assets, with fixed security and
 * caching headers, and a 404 for anything else. A test hook can make one chosen path stall forever
 * by keeping its request and never answering it.
 */
#include "platform/linux/gtk/asset_scheme.h"

#include <string>
#include <vector>

namespace vl::linux_shell {

namespace {

// A one-shot path: it is cleared when it matches, so only the next request for it is held.
std::string g_hold_path;
// The references taken here are never released, so the held requests stay open.
std::vector<WebKitURISchemeRequest*> g_held; // kept, so WebKit never sees them end

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string_view body,
            const char* type) {
  // The stream reads body in place, with no copy and no destroy function, so body must stay valid
  // for as long as WebKit reads it.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // The header set replaces any content type given separately, so it goes in here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A parse failure gives an empty path, which becomes "/index.html", and our_host false, which
// leads to the 404.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool our_host = parsed && g_strcmp0(g_uri_get_host(parsed), "app") == 0;
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  if (path.empty() || path == "/") path = "/index.html";
  // The hold is checked after that mapping and before the host check, so holding "/index.html"
  // also catches "/", on any host.
  if (!g_hold_path.empty() && path == g_hold_path) {
    g_hold_path.clear();
    g_held.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    return;
  }
  const std::string_view* asset = our_host ? find_page_asset(path) : nullptr;
  if (!asset) {
    finish(request, 404, "Not Found", "Not found", "text/plain; charset=utf-8");
    return;
  }
  finish(request, 200, "OK", *asset, page_mime_type(path));
}

} // namespace

void hold_next_asset_request(std::string_view path) { g_hold_path = std::string(path); }

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure so the pages are a secure context; never "local", which breaks module scripts.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

} // namespace vl::linux_shell
