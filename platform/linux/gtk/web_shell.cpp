#include "platform/linux/gtk/web_shell.h"

#include <algorithm>

#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>

#include "common/config.h"
#include "common/diag.h"
#include "common/timeline.h"
#include "core/bridge_codec.h"
#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/engine_pages.h"

namespace vl::linux_shell {

using nlohmann::json;
using vl::Json;

namespace {

constexpr const char* kHandlerName = "veltrik";
constexpr const char* kReadyHandler = "veltrikReady";
constexpr const char* kPlatformScript = "window.__VELTRIK_PLATFORM__ = \"linux\";";
// The pages' one way to the core (see ui/js/bridge.js).
constexpr const char* kPostScript =
    "window.__veltrikPost = (text) => window.webkit.messageHandlers.veltrik.postMessage(text);";
// Module scripts have run (and registered their listeners) by DOMContentLoaded: from then
// on events reach the page; until then the shell holds them.
constexpr const char* kReadyScript = "document.addEventListener(\"DOMContentLoaded\", () => "
                                     "window.webkit.messageHandlers.veltrikReady.postMessage(\"\"), { once: true });";
constexpr const char* kOpaqueOn = "document.documentElement && document.documentElement.classList.add(\"opaque\")";
constexpr const char* kOpaqueOff = "document.documentElement && document.documentElement.classList.remove(\"opaque\")";

// A page of ours loads in about a second; one that has not finished long after is loaded again.
constexpr guint kLoadLimitSeconds = 15;
constexpr int kLoadAttempts = 3;

std::string page_uri(WindowLabel label) {
  return std::string(kAppOrigin) + (label == WindowLabel::Settings ? "/index.html" : "/progress.html");
}

void run_script(WebKitWebView* web, const std::string& script) {
  webkit_web_view_evaluate_javascript(web, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A page's pending promise. Answered and released on the UI thread only.
class PendingReply {
public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (!answered_) webkit_script_message_reply_return_error_message(reply_, "The command gave no reply");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const Result<Json>& result) {
    if (answered_) return;
    answered_ = true;
    if (!result.ok()) {
      webkit_script_message_reply_return_error_message(reply_, result.error().message().c_str());
      return;
    }
    // Sent as JSON text: WebKit's own value transfer does not keep object member order.
    const std::string text = result.value().dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

WebKitSettings* page_settings(bool inspectable) {
  WebKitSettings* settings = webkit_settings_new();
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
  return settings;
}

void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, f, enabled);
  }
  webkit_feature_list_unref(all);
}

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

} // namespace

struct WebShell::View {
  WebShell* shell = nullptr;
  WindowLabel label = WindowLabel::Settings;
  GtkWindow* window = nullptr;                 // lives as long as the program
  WebKitWebView* web = nullptr;                // only while the page is needed
  WebKitUserContentManager* content = nullptr; // with `web`
  bool loaded = false;
  bool ready = false;                                       // the page's scripts have run
  std::vector<std::string> held;                            // event scripts waiting for `ready`
  std::vector<std::function<void(WebKitWebView*)>> waiting; // when_ready callers
  guint release_timer = 0;
  guint load_timer = 0; // a load that has not finished in time is started again
  int load_attempts = 0;
  int requested_w = 0, requested_h = 0; // last set_size of the overlay
  gint64 last_crash = 0;                // monotonic µs of the last web process end
};

namespace {
// The overlay has one size at a time that nobody but its page changes: minimum = maximum.
// (GTK's own "not resizable" sizes a window to its child's natural size, and a web view's
// natural size is the page laid out at the current size, so it could never shrink.)
void fix_overlay_size(WebShell::View& v, int width, int height) {
  GdkGeometry fixed{};
  fixed.min_width = fixed.max_width = width;
  fixed.min_height = fixed.max_height = height;
  gtk_window_set_geometry_hints(v.window, nullptr, &fixed,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(v.window, width, height);
  gtk_window_resize(v.window, width, height);
  // A layer surface ignores geometry hints; with no size request on the window WebKit
  // never draws into it (gtk-layer-shell issue 114), so the request carries the size.
  if (gtk_layer_is_layer_window(v.window)) gtk_widget_set_size_request(GTK_WIDGET(v.window), width, height);
  v.requested_w = width;
  v.requested_h = height;
}
} // namespace

struct ShellAccess {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* v = static_cast<WebShell::View*>(data);
    WebShell& shell = *v->shell;
    // Destroyed on the UI thread whichever thread drops the last reference.
    std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(value)),
                                          [&main = shell.main_](PendingReply* p) {
                                            if (main.is_ui_thread()) {
                                              delete p;
                                            } else if (!main.post([p] { delete p; })) {
                                              // The loop is gone; the page goes with it.
                                            }
                                          });
    Reply answer = [pending, &main = shell.main_](Result<Json> result) {
      if (main.is_ui_thread()) {
        pending->answer(result);
        return;
      }
      main.post([pending, result = std::move(result)] { pending->answer(result); });
    };

    const char* uri = webkit_web_view_get_uri(v->web);
    if (!uri || !is_app_uri(uri)) {
      answer(Error("Message refused: the page is not part of the program"));
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      answer(Error("Malformed bridge message"));
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    Result<BridgeMessage> msg = parse_bridge_message(text ? text : "");
    g_free(text);
    if (!msg.ok()) {
      answer(msg.error());
      return TRUE;
    }
    if (msg->kind == BridgeMessage::Kind::Window) {
      shell.answer_window_op(*v, msg->name, msg->args, answer);
      return TRUE;
    }
    if (!shell.router_) {
      answer(Error("Command " + msg->name + " not found"));
      return TRUE;
    }
    try {
      shell.router_->dispatch(msg->name, msg->args, answer);
    } catch (const std::exception& e) {
      answer(Error(e.what()));
    }
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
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

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    return static_cast<WebShell::View*>(data)->shell->options_.inspectable ? FALSE : TRUE;
  }

  static void on_ready_message(WebKitUserContentManager*, JSCValue*, gpointer data) {
    auto* v = static_cast<WebShell::View*>(data);
    const char* uri = v->web ? webkit_web_view_get_uri(v->web) : nullptr;
    if (uri && is_app_uri(uri)) v->shell->page_ready(*v);
  }

  static void on_window_shown(GtkWidget*, gpointer data) {
    auto* v = static_cast<WebShell::View*>(data);
    if (v->release_timer) g_source_remove(v->release_timer);
    v->release_timer = 0;
  }

  static void on_window_hidden(GtkWidget*, gpointer data) {
    auto* v = static_cast<WebShell::View*>(data);
    v->shell->schedule_release(*v);
  }

  static gboolean on_release_due(gpointer data) {
    auto* v = static_cast<WebShell::View*>(data);
    WebShell& shell = *v->shell;
    if (gtk_widget_get_visible(GTK_WIDGET(v->window))) {
      v->release_timer = 0;
      return G_SOURCE_REMOVE;
    }
    // A run may show its pill at any moment: ask again later.
    if (shell.busy_ && shell.busy_()) return G_SOURCE_CONTINUE;
    v->release_timer = 0;
    shell.release_view(*v);
    return G_SOURCE_REMOVE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* v = static_cast<WebShell::View*>(data);
    if (event == WEBKIT_LOAD_STARTED) v->loaded = v->ready = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    v->loaded = true;
    if (v->load_timer) g_source_remove(v->load_timer);
    v->load_timer = 0;
    if (v->label == WindowLabel::Progress) v->shell->apply_opaque_look();
  }

  // A page whose load never finishes would stay blank until it is released: load it again.
  static gboolean on_load_overdue(gpointer data) {
    auto* v = static_cast<WebShell::View*>(data);
    v->load_timer = 0;
    if (!v->web || v->loaded) return G_SOURCE_REMOVE;
    if (v->load_attempts >= kLoadAttempts) {
      diag(std::string("[shell] the ") + label_name(v->label) + " page has still not loaded; giving up");
      return G_SOURCE_REMOVE;
    }
    diag(std::string("[shell] the ") + label_name(v->label) + " page has not loaded in " +
         std::to_string(kLoadLimitSeconds) + " s; loading it again");
    v->shell->start_load(*v);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* v = static_cast<WebShell::View*>(data);
    diag(std::string("[shell] ") + label_name(v->label) + " page failed to load (" + (uri ? uri : "") +
         "): " + error->message);
    return FALSE;
  }

  static void on_process_terminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* v = static_cast<WebShell::View*>(data);
    const std::string what = std::string("[shell] the web process of the ") + label_name(v->label) + " page ended (" +
                             (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash") + ")";
    // One reload per minute at most: a process that dies at start would otherwise loop.
    const gint64 now = g_get_monotonic_time();
    if (v->last_crash != 0 && now - v->last_crash < 60 * G_USEC_PER_SEC) {
      diag(what + "; not reloading, it ended again within a minute");
      return;
    }
    v->last_crash = now;
    diag(what + "; reloading");
    webkit_web_view_reload(web);
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    // Closing hides; the window and its page live as long as the program.
    gtk_widget_hide(widget);
    return TRUE;
  }

  static void on_composited_changed(GdkScreen*, gpointer data) { static_cast<WebShell*>(data)->apply_opaque_look(); }
};

WebShell::WebShell(GMainThread& main, Options options) : main_(main), options_(std::move(options)) {}

WebShell::~WebShell() {
  if (trim_timer_) g_source_remove(trim_timer_);
  if (composited_handler_) g_signal_handler_disconnect(gdk_screen_get_default(), composited_handler_);
  for (auto* v : {settings_.get(), progress_.get()}) {
    if (!v) continue;
    release_view(*v);
    g_signal_handlers_disconnect_by_data(v->window, v);
    gtk_widget_destroy(GTK_WIDGET(v->window));
  }
}

void WebShell::ensure_context() {
  if (context_) return;
  if (trim_timer_) g_source_remove(trim_timer_);
  trim_timer_ = 0;
  // Our own data folders, so localStorage survives restarts and stays ours.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), kAppId, "webkit", nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), kAppId, "webkit", nullptr);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Two small local pages: no page cache, minimal memory caches.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_automation_allowed(context_, options_.inspectable);
  register_asset_scheme(context_);
}

namespace {

// Where the compositor speaks layer shell (wlroots, KDE), the pill is an overlay surface
// that never takes the keyboard: bottom centre of the focused output, above the edge.
constexpr int kLayerBottomMargin = 48;

void make_overlay_layer(GtkWindow* w) {
  if (!gtk_layer_is_supported()) return;
  gtk_layer_init_for_window(w);
  gtk_layer_set_namespace(w, "veltrik-progress");
  gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_BOTTOM, kLayerBottomMargin);
  gtk_layer_set_exclusive_zone(w, -1);
}

} // namespace

void WebShell::create_windows() {
  if (settings_) return;
  settings_ = std::make_unique<View>();
  settings_->label = WindowLabel::Settings;
  progress_ = std::make_unique<View>();
  progress_->label = WindowLabel::Progress;
  build_window(*settings_);
  build_window(*progress_);

  // Settings window.
  GtkWindow* sw = settings_->window;
  gtk_window_set_title(sw, kAppName);
  gtk_window_set_default_size(sw, 880, 640);
  GdkGeometry min{};
  min.min_width = 720;
  min.min_height = 520;
  gtk_window_set_geometry_hints(sw, nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(sw, TRUE);
  gtk_window_set_decorated(sw, TRUE);

  // Progress overlay: a borderless, transparent pill above everything that never takes focus.
  GtkWindow* pw = progress_->window;
  gtk_window_set_title(pw, "Veltrik Progress");
  gtk_window_set_decorated(pw, FALSE);
  make_overlay_layer(pw);
  fix_overlay_size(*progress_, 420, 56);
  overlay_layer_ = gtk_layer_is_layer_window(pw);
  if (!overlay_layer_) {
    // What a window manager needs to be told; a layer surface is all of this by its nature.
    gtk_window_set_keep_above(pw, TRUE);
    gtk_window_set_skip_taskbar_hint(pw, TRUE);
    gtk_window_set_skip_pager_hint(pw, TRUE);
    gtk_window_set_accept_focus(pw, FALSE);
    gtk_window_set_focus_on_map(pw, FALSE);
    gtk_window_set_type_hint(pw, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_stick(pw);
  }
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(pw));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(pw), rgba);
  gtk_widget_set_app_paintable(GTK_WIDGET(pw), TRUE);
  composited_handler_ =
      g_signal_connect(screen, "composited-changed", G_CALLBACK(ShellAccess::on_composited_changed), this);

  for (View* v : {settings_.get(), progress_.get()}) {
    // A layer surface is made when its window maps; realized early, it never drew.
    if (!(v == progress_.get() && overlay_layer_)) gtk_widget_realize(GTK_WIDGET(v->window));
    // Both pages load at start; unused, they go again after the release delay.
    ensure_view(*v);
  }
}

void WebShell::build_window(View& v) {
  v.shell = this;
  v.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_signal_connect(v.window, "delete-event", G_CALLBACK(ShellAccess::on_delete), nullptr);
  g_signal_connect(v.window, "show", G_CALLBACK(ShellAccess::on_window_shown), &v);
  g_signal_connect(v.window, "hide", G_CALLBACK(ShellAccess::on_window_hidden), &v);
}

void WebShell::ensure_view(View& v) {
  if (v.web) return;
  ensure_context();
  const bool overlay = v.label == WindowLabel::Progress;
  WebKitSettings* settings = page_settings(options_.inspectable);
  // The overlay page is hidden between runs and must still react at once to an event.
  if (overlay) set_feature(settings, "HiddenPageDOMTimerThrottling", false);

  v.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(v.content, kHandlerName, nullptr);
  g_signal_connect(v.content, "script-message-with-reply-received::veltrik", G_CALLBACK(ShellAccess::on_message), &v);
  webkit_user_content_manager_register_script_message_handler(v.content, kReadyHandler);
  g_signal_connect(v.content, "script-message-received::veltrikReady", G_CALLBACK(ShellAccess::on_ready_message), &v);
  std::vector<std::string> scripts{kPlatformScript, kPostScript, kReadyScript};
  scripts.insert(scripts.end(), options_.start_scripts.begin(), options_.start_scripts.end());
  for (const auto& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(v.content, script);
    webkit_user_script_unref(script);
  }

  // A related view shares the other page's web process: one engine for both pages.
  View* other = overlay ? settings_.get() : progress_.get();
  WebKitWebView* related = other ? other->web : nullptr;
  gpointer web = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                        "user-content-manager", v.content, nullptr)
                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                        "user-content-manager", v.content, nullptr);
  g_object_unref(settings);
  v.web = WEBKIT_WEB_VIEW(web);
  g_signal_connect(v.web, "decide-policy", G_CALLBACK(ShellAccess::on_decide_policy), &v);
  g_signal_connect(v.web, "context-menu", G_CALLBACK(ShellAccess::on_context_menu), &v);
  g_signal_connect(v.web, "load-changed", G_CALLBACK(ShellAccess::on_load_changed), &v);
  g_signal_connect(v.web, "load-failed", G_CALLBACK(ShellAccess::on_load_failed), &v);
  g_signal_connect(v.web, "web-process-terminated", G_CALLBACK(ShellAccess::on_process_terminated), &v);
  if (overlay) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(v.web, &clear);
  }
  gtk_container_add(GTK_CONTAINER(v.window), GTK_WIDGET(v.web));
  gtk_widget_show(GTK_WIDGET(v.web));

  // A page that starts mid-run catches up with the run's stage.
  v.held.clear();
  if (busy_ && busy_()) v.held = replay_.catch_up();
  v.load_attempts = 0;
  start_load(v);
  if (!gtk_widget_get_visible(GTK_WIDGET(v.window))) schedule_release(v);
}

void WebShell::start_load(View& v) {
  ++v.load_attempts;
  if (v.load_timer) g_source_remove(v.load_timer);
  v.load_timer = g_timeout_add_seconds(kLoadLimitSeconds, ShellAccess::on_load_overdue, &v);
  webkit_web_view_load_uri(v.web, page_uri(v.label).c_str());
}

void WebShell::release_view(View& v) {
  if (v.release_timer) g_source_remove(v.release_timer);
  v.release_timer = 0;
  if (v.load_timer) g_source_remove(v.load_timer);
  v.load_timer = 0;
  if (!v.web) return;
  g_signal_handlers_disconnect_by_data(v.content, &v);
  g_signal_handlers_disconnect_by_data(v.web, &v);
  gtk_widget_destroy(GTK_WIDGET(v.web));
  g_object_unref(v.content);
  v.web = nullptr;
  v.content = nullptr;
  v.loaded = v.ready = false;
  v.held.clear();
  auto waiting = std::move(v.waiting);
  v.waiting.clear();
  for (auto& then : waiting) then(nullptr);
  // With no page left the context goes too: WebKit's network process lives as long as it.
  const bool any = (settings_ && settings_->web) || (progress_ && progress_->web);
  if (!any && context_) {
    g_object_unref(context_);
    context_ = nullptr;
    // WebKit finishes its teardown from the main loop: drop the engine's pages after it.
    if (trim_timer_) g_source_remove(trim_timer_);
    trim_timer_ = g_timeout_add_seconds(
        2,
        [](gpointer data) -> gboolean {
          auto* shell = static_cast<WebShell*>(data);
          shell->trim_timer_ = 0;
          if (!shell->context_) drop_engine_pages();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void WebShell::schedule_release(View& v) {
  if (v.release_timer) g_source_remove(v.release_timer);
  v.release_timer = 0;
  if (!v.web) return;
  const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, release_delay_.count()));
  v.release_timer = g_timeout_add(ms, ShellAccess::on_release_due, &v);
}

void WebShell::set_release_delay(std::chrono::milliseconds delay) {
  release_delay_ = delay;
  for (View* v : {settings_.get(), progress_.get()})
    if (v && v->web && !gtk_widget_get_visible(GTK_WIDGET(v->window))) schedule_release(*v);
}

void WebShell::page_ready(View& v) {
  v.ready = true;
  auto held = std::move(v.held);
  v.held.clear();
  for (const auto& script : held) run_script(v.web, script);
  auto waiting = std::move(v.waiting);
  v.waiting.clear();
  for (auto& then : waiting) then(v.web);
}

WebShell::View* WebShell::view_of(WindowLabel label) const {
  return label == WindowLabel::Settings ? settings_.get() : progress_.get();
}

void WebShell::prepare(WindowLabel label) {
  if (View* v = view_of(label)) ensure_view(*v);
}

void WebShell::when_ready(WindowLabel label, std::function<void(WebKitWebView*)> then) {
  View* v = view_of(label);
  if (!v) return then(nullptr);
  ensure_view(*v);
  if (v->ready) return then(v->web);
  v->waiting.push_back(std::move(then));
}

GtkWindow* WebShell::window(WindowLabel label) const {
  const auto& v = label == WindowLabel::Settings ? settings_ : progress_;
  return v ? v->window : nullptr;
}

WebKitWebView* WebShell::view(WindowLabel label) const {
  const auto& v = label == WindowLabel::Settings ? settings_ : progress_;
  return v ? v->web : nullptr;
}

bool WebShell::page_loaded(WindowLabel label) const {
  const auto& v = label == WindowLabel::Settings ? settings_ : progress_;
  return v && v->loaded;
}

bool WebShell::present_settings() {
  if (!settings_) return false;
  ensure_view(*settings_);
  GtkWindow* w = settings_->window;
  gtk_widget_realize(GTK_WIDGET(w));
  // A real server timestamp: with none (a D-Bus call has no event) the window manager's
  // focus-stealing prevention may refuse the focus.
  guint32 stamp = gtk_get_current_event_time();
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (stamp == GDK_CURRENT_TIME && gw && GDK_IS_X11_WINDOW(gw)) stamp = gdk_x11_get_server_time(gw);
  gtk_window_present_with_time(w, stamp);
  return true;
}

bool WebShell::show_overlay() {
  if (!progress_) return false;
  ensure_view(*progress_);
  gtk_widget_show(GTK_WIDGET(progress_->window));
  return true;
}

bool WebShell::stick_overlay() {
  if (!progress_) return false;
  gtk_window_stick(progress_->window);
  return true;
}

bool WebShell::hide(WindowLabel label) {
  GtkWindow* w = window(label);
  if (!w) return false;
  gtk_widget_hide(GTK_WIDGET(w));
  return true;
}

void WebShell::answer_window_op(View& v, const std::string& op, const Json& args, const Reply& reply) {
  GtkWindow* w = v.window;
  const bool overlay = v.label == WindowLabel::Progress;
  if (op == "set_size") {
    auto width = window_arg(args, "width");
    auto height = window_arg(args, "height");
    if (!width.ok()) return reply(width.error());
    if (!height.ok()) return reply(height.error());
    if (*width < 1 || *height < 1) return reply(Error("Window size must be positive"));
    if (overlay)
      fix_overlay_size(v, *width, *height);
    else
      gtk_window_resize(w, *width, *height);
    return reply(Json(nullptr));
  }
  if (op == "set_position") {
    auto x = window_arg(args, "x");
    auto y = window_arg(args, "y");
    if (!x.ok()) return reply(x.error());
    if (!y.ok()) return reply(y.error());
    // A layer surface stays where the compositor put it: no client knows the pointer there.
    if (!(overlay && overlay_layer_)) gtk_window_move(w, *x, *y);
    return reply(Json(nullptr));
  }
  if (op == "outer_size") {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    int width = 0, height = 0;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    if (overlay) {
      width = v.requested_w;
      height = v.requested_h;
    } else if (gw && gtk_widget_get_mapped(GTK_WIDGET(w))) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gw, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(w, &width, &height);
    }
    return reply(Json{{"width", width * scale}, {"height", height * scale}});
  }
  if (op == "show") {
    if (overlay)
      show_overlay();
    else
      present_settings();
    return reply(Json(nullptr));
  }
  if (op == "hide") {
    hide(v.label);
    return reply(Json(nullptr));
  }
  reply(Error("Unknown window operation: " + op));
}

void WebShell::apply_opaque_look() {
  if (!progress_ || !progress_->loaded) return;
  // Without a compositing manager the transparent corners would be black.
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(progress_->window)));
  run_script(progress_->web, composited ? kOpaqueOff : kOpaqueOn);
}

void WebShell::emit(std::string_view name, const json& payload) {
  std::string script = event_script(name, payload);
  main_.post([this, name = std::string(name), script = std::move(script)] {
    if (timeline_enabled()) timeline_mark("UI thread: event " + name + " to the pages");
    replay_.record(name, script);
    for (View* v : {settings_.get(), progress_.get()}) {
      if (!v || !v->web) continue; // a page that starts later catches up (ensure_view)
      if (v->ready)
        run_script(v->web, script);
      else
        v->held.push_back(script);
    }
  });
}

} // namespace vl::linux_shell
