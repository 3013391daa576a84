/*
 * Builds the WebKit pieces each page is given. new_web_context makes a context with
 * program-specific data and cache folders and the asset scheme; new_page_settings makes a
 * locked-down settings object; new_page_content makes a content manager with the two bridge
 * handlers and the document-start scripts. guard_page hooks navigation policy and the context menu
 * onto a view. Each returned context, settings object and content manager comes with one reference
 * the caller owns. Navigation goes through classify_navigation, and links it sends out are opened
 * in the default browser while the page stays where it is.
 */
#include "platform/linux/gtk/web_context.h"

#include "common/config.h"
#include "common/diag.h"
#include "core/bridge_codec.h"
#include "platform/linux/gtk/asset_scheme.h"

namespace vl::linux_shell {

namespace {

// Lets the page scripts tell which platform they run on.
constexpr const char* kPlatformScript = "window.__VELTRIK_PLATFORM__ = \"linux\";";
// The pages' one way to the core (see ui/js/bridge.js).
constexpr const char* kPostScript =
    "window.__veltrikPost = (text) => window.webkit.messageHandlers.veltrik.postMessage(text);";
// Module scripts have run (and registered their listeners) by DOMContentLoaded: from then
// on events reach the page; until then the shell holds them.
constexpr const char* kReadyScript = "document.addEventListener(\"DOMContentLoaded\", () => "
                                     "window.webkit.messageHandlers.veltrikReady.postMessage(\"\"), { once: true });";

// Searches all features by identifier; an identifier that matches none changes nothing.
void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, f, enabled);
  }
  webkit_feature_list_unref(all);
}

// Injected into the top frame only, at document start, with no allow or block lists. The manager
// keeps its own reference, so ours is dropped.
void add_start_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The URI is duplicated because the request may be gone when the launch completes. The copy is
// freed in the callback after both success and failure.
void open_in_browser(const char* uri) {
  g_app_info_launch_default_for_uri_async(
      uri, nullptr, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(res, &err)) {
          diag(std::string("[shell] could not open ") + static_cast<char*>(data) + " in the browser: " + err->message);
          g_error_free(err);
        }
        g_free(data);
      },
      g_strdup(uri));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are left to WebKit by returning FALSE. Navigation and new-window decisions
  // are settled here, and TRUE marks them handled.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  switch (classify_navigation(uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
  case NavigationVerdict::Allow: webkit_policy_decision_use(decision); break;
  case NavigationVerdict::OpenInBrowser:
    open_in_browser(uri);
    webkit_policy_decision_ignore(decision);
    break;
  case NavigationVerdict::Ignore: webkit_policy_decision_ignore(decision); break;
  }
  return TRUE;
}

// Returning TRUE stops the context menu from being shown.
gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

} // namespace

WebKitWebContext* new_web_context(bool inspectable) {
  // Our own data folders, so localStorage survives restarts and stays ours.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), kAppId, "webkit", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), kAppId, "webkit", nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds the data manager, so our reference goes.
  g_object_unref(data);
  // Two small local pages: no page cache, minimal memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Automation is allowed only on an inspectable build of the pages.
  webkit_web_context_set_automation_allowed(context, inspectable);
  register_asset_scheme(context);
  return context;
}

WebKitSettings* new_page_settings(bool inspectable, bool overlay) {
  WebKitSettings* settings = webkit_settings_new();
  // Rendering without GPU acceleration, and no WebGL, Web Audio, media, page cache, gestures,
  // script-opened windows or smooth scrolling.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, inspectable);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, inspectable);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  // The overlay page is hidden between runs and must still react at once to an event.
  if (overlay) set_feature(settings, "HiddenPageDOMTimerThrottling", false);
  return settings;
}

WebKitUserContentManager* new_page_content(const std::vector<std::string>& extra) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge handler can answer its messages; the ready handler only receives them.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kReadyHandler);
  // The program's scripts are added before `extra`, so they are injected first and __veltrikPost
  // already exists for the extra scripts.
  for (const char* source : {kPlatformScript, kPostScript, kReadyScript}) add_start_script(content, source);
  for (const auto& source : extra) add_start_script(content, source);
  return content;
}

void guard_page(WebKitWebView* web, bool inspectable) {
  g_signal_connect(web, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // The context menu is refused only when the pages are not inspectable.
  if (!inspectable) g_signal_connect(web, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
}

bool shows_own_page(WebKitWebView* web) {
  // A null view, or a view with no URI yet, counts as not showing an own page.
  const char* uri = web ? webkit_web_view_get_uri(web) : nullptr;
  return uri && is_app_uri(uri);
}

} // namespace vl::linux_shell
