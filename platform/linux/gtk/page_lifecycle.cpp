// A page's life: its view is made and loaded when needed, catches up with a run, holds
// events until its scripts have run, reloads when stalled or crashed, and goes while idle.
#include <algorithm>

#include "common/diag.h"
#include "common/timeline.h"
#include "core/bridge_codec.h"
#include "platform/linux/gtk/engine_pages.h"
#include "platform/linux/gtk/web_context.h"
#include "platform/linux/gtk/web_shell_parts.h"

namespace vl::linux_shell {

namespace {

// A page of ours loads in about a second; one that has not finished long after is loaded again.
constexpr guint kLoadLimitSeconds = 15;
// Counts every load of a page, the first one included. ensure_view resets load_attempts to 0 and
// start_load raises it before each load. So a page that never finishes loads at 0 s, 15 s and 30
// s, and the check at 45 s sees 3 and gives up.
constexpr int kLoadAttempts = 3;
// WebKit finishes its teardown from the main loop: the engine's pages are dropped after it.
constexpr guint kTrimDelaySeconds = 2;

// The Settings label gets index.html; every other label gets progress.html, both under kAppOrigin.
std::string page_uri(WindowLabel label) {
  return std::string(kAppOrigin) + (label == WindowLabel::Settings ? "/index.html" : "/progress.html");
}

// Zeroes the id after removing it, so a later call or a check of the field sees no timer. This is
// why the timeout handlers below zero their own field before their source ends by returning
// G_SOURCE_REMOVE.
void stop_timer(guint& timer) {
  if (timer) g_source_remove(timer);
  timer = 0;
}

} // namespace

// Fire and forget: with no cancellable and no callback, the script's result and any error it
// throws are discarded.
void run_script(WebKitWebView* web, const std::string& script) {
  webkit_web_view_evaluate_javascript(web, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A new context cancels a pending trim, so drop_pending() turns false. on_trim_due would skip the
// drop anyway while a context exists.
void WebShell::ensure_context() {
  if (context_) return;
  stop_timer(trim_timer_);
  context_ = new_web_context(options_.inspectable);
}

// Does nothing while the view exists. The context is made before attach_view, which needs context_
// when no related view exists. The held list is rebuilt from the replay only while a run is busy,
// so a fresh page starts with the run's stage queued.
void WebShell::ensure_view(View& v) {
  if (v.web) return;
  ensure_context();
  attach_view(v);
  // A page that starts mid-run catches up with the run's stage.
  v.held.clear();
  // These scripts wait in held until page_ready runs them ahead of any newer event.
  if (busy_ && busy_()) v.held = replay_.catch_up();
  v.load_attempts = 0;
  start_load(v);
  // A view made for a hidden window, as at start, goes again after the release delay unless the
  // window is shown first.
  if (!gtk_widget_get_visible(GTK_WIDGET(v.window))) schedule_release(v);
}

// Every handler gets &v as its data, so the View must stay at its address until release_view
// disconnects them.
void WebShell::attach_view(View& v) {
  const bool overlay = v.label == WindowLabel::Progress;
  v.content = new_page_content(options_.start_scripts);
  g_signal_connect(v.content, "script-message-with-reply-received::veltrik", G_CALLBACK(ShellAccess::on_message), &v);
  g_signal_connect(v.content, "script-message-received::veltrikReady", G_CALLBACK(ShellAccess::on_ready_message), &v);

  WebKitSettings* settings = new_page_settings(options_.inspectable, overlay);
  // A related view shares the other page's web process: one engine for both pages.
  View* other = overlay ? settings_.get() : progress_.get();
  WebKitWebView* related = other ? other->web : nullptr;
  gpointer web = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                        "user-content-manager", v.content, nullptr)
                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                        "user-content-manager", v.content, nullptr);
  // Dropped here because the web view holds its own reference to the settings object.
  g_object_unref(settings);
  v.web = WEBKIT_WEB_VIEW(web);
  guard_page(v.web, options_.inspectable);
  g_signal_connect(v.web, "load-changed", G_CALLBACK(ShellAccess::on_load_changed), &v);
  g_signal_connect(v.web, "load-failed", G_CALLBACK(ShellAccess::on_load_failed), &v);
  g_signal_connect(v.web, "web-process-terminated", G_CALLBACK(ShellAccess::on_process_terminated), &v);
  if (overlay) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(v.web, &clear);
  }
  gtk_container_add(GTK_CONTAINER(v.window), GTK_WIDGET(v.web));
  gtk_widget_show(GTK_WIDGET(v.web));
}

// Only one overdue check runs per view: the previous timer is replaced, then the count rises and
// the load starts.
void WebShell::start_load(View& v) {
  ++v.load_attempts;
  if (v.load_timer) g_source_remove(v.load_timer);
  v.load_timer = g_timeout_add_seconds(kLoadLimitSeconds, ShellAccess::on_load_overdue, &v);
  webkit_web_view_load_uri(v.web, page_uri(v.label).c_str());
}

// Timers are stopped before the early return, so even a view without a page loses pending release
// and overdue checks. Handlers are disconnected before destroy so no signal reaches &v during
// teardown.
void WebShell::release_view(View& v) {
  stop_timer(v.release_timer);
  stop_timer(v.load_timer);
  if (!v.web) return;
  g_signal_handlers_disconnect_by_data(v.content, &v);
  g_signal_handlers_disconnect_by_data(v.web, &v);
  gtk_widget_destroy(GTK_WIDGET(v.web));
  g_object_unref(v.content);
  v.web = nullptr;
  v.content = nullptr;
  v.loaded = v.ready = false;
  v.held.clear();
  // Waiters are moved out and get nullptr. One that calls when_ready again sees no web view, makes
  // a new one and queues itself on the now empty list.
  auto waiting = std::move(v.waiting);
  v.waiting.clear();
  for (auto& then : waiting) then(nullptr);
  release_context_if_unused();
}

// Runs only when neither window has a web view. The engine's pages are then dropped
// kTrimDelaySeconds later, by on_trim_due.
void WebShell::release_context_if_unused() {
  // With no page left the context goes too: WebKit's network process lives as long as it.
  const bool any = (settings_ && settings_->web) || (progress_ && progress_->web);
  if (any || !context_) return;
  g_object_unref(context_);
  context_ = nullptr;
  stop_timer(trim_timer_);
  trim_timer_ = g_timeout_add_seconds(kTrimDelaySeconds, ShellAccess::on_trim_due, this);
}

void WebShell::schedule_release(View& v) {
  stop_timer(v.release_timer);
  if (!v.web) return;
  // A negative delay is clamped to 0: for example, -5 ms becomes a timeout of 0 that fires on the
  // next main loop pass.
  const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, release_delay_.count()));
  v.release_timer = g_timeout_add(ms, ShellAccess::on_release_due, &v);
}

// Only hidden windows that still have a page are rescheduled, and their wait restarts from now.
// Visible windows pick up the new delay when they are hidden.
void WebShell::set_release_delay(std::chrono::milliseconds delay) {
  release_delay_ = delay;
  for (View* v : {settings_.get(), progress_.get()})
    if (v && v->web && !gtk_widget_get_visible(GTK_WIDGET(v->window))) schedule_release(*v);
}

// Held scripts run before the waiters, in the order they came, so a waiter sees a page that has
// caught up with every event.
void WebShell::page_ready(View& v) {
  v.ready = true;
  auto held = std::move(v.held);
  v.held.clear();
  for (const auto& script : held) run_script(v.web, script);
  auto waiting = std::move(v.waiting);
  v.waiting.clear();
  for (auto& then : waiting) then(v.web);
}

void WebShell::prepare(WindowLabel label) {
  if (View* v = view_of(label)) ensure_view(*v);
}

void WebShell::when_ready(WindowLabel label, std::function<void(WebKitWebView*)> then) {
  View* v = view_of(label);
  // An unknown label answers at once with nullptr. Otherwise the view is created if needed and
  // `then` runs now or from page_ready or release_view.
  if (!v) return then(nullptr);
  ensure_view(*v);
  if (v->ready) return then(v->web);
  v->waiting.push_back(std::move(then));
}

void WebShell::emit(std::string_view name, const nlohmann::json& payload) {
  std::string script = event_script(name, payload);
  // The name is copied into the task because the string_view may not outlive the caller. Recording
  // comes before delivery so a page created later replays this event too.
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

void ShellAccess::on_ready_message(WebKitUserContentManager*, JSCValue*, gpointer data) {
  auto* v = static_cast<WebShell::View*>(data);
  // Ready messages from a page that is not one of the program's own are ignored.
  if (shows_own_page(v->web)) v->shell->page_ready(*v);
}

void ShellAccess::on_window_shown(GtkWidget*, gpointer data) {
  // Showing the window cancels a pending release.
  stop_timer(static_cast<WebShell::View*>(data)->release_timer);
}

void ShellAccess::on_window_hidden(GtkWidget*, gpointer data) {
  auto* v = static_cast<WebShell::View*>(data);
  v->shell->schedule_release(*v);
}

// A visible window stops the timer. While a run is busy the source stays and asks again after the
// same delay. The field is zeroed before release_view so its stop_timer does not remove the source
// now running.
gboolean ShellAccess::on_release_due(gpointer data) {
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

gboolean ShellAccess::on_trim_due(gpointer data) {
  auto* shell = static_cast<WebShell*>(data);
  shell->trim_timer_ = 0;
  // If a context was created again since the release, the engine's pages are kept.
  if (!shell->context_) drop_engine_pages();
  return G_SOURCE_REMOVE;
}

void ShellAccess::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* v = static_cast<WebShell::View*>(data);
  // Each new load, whether a retry or a crash reload, clears ready, so emit holds events until the
  // new document sends veltrikReady.
  if (event == WEBKIT_LOAD_STARTED) v->loaded = v->ready = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  v->loaded = true;
  stop_timer(v->load_timer);
  // The new document lost the opaque class, so the progress page gets it again for the current
  // compositing state.
  if (v->label == WindowLabel::Progress) v->shell->apply_opaque_look();
}

// A page whose load never finishes would stay blank until it is released: load it again.
gboolean ShellAccess::on_load_overdue(gpointer data) {
  auto* v = static_cast<WebShell::View*>(data);
  v->load_timer = 0;
  if (!v->web || v->loaded) return G_SOURCE_REMOVE;
  // After the last attempt the blank view is left as it is until it is released.
  if (v->load_attempts >= kLoadAttempts) {
    diag(std::string("[shell] the ") + label_name(v->label) + " page has still not loaded; giving up");
    return G_SOURCE_REMOVE;
  }
  diag(std::string("[shell] the ") + label_name(v->label) + " page has not loaded in " +
       std::to_string(kLoadLimitSeconds) + " s; loading it again");
  v->shell->start_load(*v);
  return G_SOURCE_REMOVE;
}

gboolean ShellAccess::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* v = static_cast<WebShell::View*>(data);
  diag(std::string("[shell] ") + label_name(v->label) + " page failed to load (" + (uri ? uri : "") +
       "): " + error->message);
  // Only logs; FALSE leaves the failure to WebKit's default handling.
  return FALSE;
}

void ShellAccess::on_process_terminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* v = static_cast<WebShell::View*>(data);
  const std::string what = std::string("[shell] the web process of the ") + label_name(v->label) + " page ended (" +
                           (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash") + ")";
  // One reload per minute at most: a process that dies at start would otherwise loop.
  const gint64 now = g_get_monotonic_time();
  // A last_crash of 0 means no crash yet. For example, a crash at 10 s reloads and a crash at 40 s
  // does not. last_crash stays 10 s, so a crash at 75 s reloads again.
  if (v->last_crash != 0 && now - v->last_crash < 60 * G_USEC_PER_SEC) {
    diag(what + "; not reloading, it ended again within a minute");
    return;
  }
  v->last_crash = now;
  diag(what + "; reloading");
  webkit_web_view_reload(web);
}

} // namespace vl::linux_shell
