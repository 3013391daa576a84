// The engine's own cold start, with none of Veltrik's code: a fresh web context and view load
// a one-line page from a custom scheme, and the page reports when its document is ready and
// when it has painted two frames in a shown window. Between rounds the view and the context go,
// and the next round starts only when WebKit's web and network processes have exited.
//
//   engine_floor [rounds]   (inside a desktop session; prints one line per round and medians)

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char kPage[] = "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head>"
                            "<body style='font:13px sans-serif'>Reading selection…</body></html>";

static const char kProbe[] = "document.addEventListener('DOMContentLoaded', () => {"
                             "  window.webkit.messageHandlers.floor.postMessage('ready');"
                             "  requestAnimationFrame(() => requestAnimationFrame("
                             "    () => window.webkit.messageHandlers.floor.postMessage('painted')));"
                             "});";

typedef struct {
  GMainLoop* loop;
  gint64 start, ready, painted;
} Round;

static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* body = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, body, sizeof kPage - 1, "text/html");
  g_object_unref(body);
}

static void on_message(WebKitUserContentManager* m, WebKitJavascriptResult* result, gpointer data) {
  (void)m;
  Round* r = data;
  char* what = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  gint64 now = g_get_monotonic_time();
  if (strcmp(what, "ready") == 0) r->ready = now;
  if (strcmp(what, "painted") == 0) {
    r->painted = now;
    g_main_loop_quit(r->loop);
  }
  g_free(what);
}

static int children_left(void) {
  // Read /proc rather than run pgrep: a helper process would count as a child itself.
  GDir* proc = g_dir_open("/proc", 0, NULL);
  if (!proc) return 0;
  int found = 0;
  const char* name;
  while (!found && (name = g_dir_read_name(proc))) {
    if (name[0] < '0' || name[0] > '9') continue;
    char* path = g_build_filename("/proc", name, "stat", NULL);
    char* stat = NULL;
    if (g_file_get_contents(path, &stat, NULL, NULL)) {
      const char* close = strrchr(stat, ')');
      int ppid = 0;
      if (close && sscanf(close, ") %*c %d", &ppid) == 1 && ppid == (int)getpid()) found = 1;
    }
    g_free(stat);
    g_free(path);
  }
  g_dir_close(proc);
  return found;
}

static gboolean quit_soon(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

static void settle(void) {
  // WebKit ends its processes from the main loop after the last view and context go.
  for (int i = 0; i < 600 && children_left(); ++i) {
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_timeout_add(50, quit_soon, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  }
}

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, cmp);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 10;
  if (rounds < 1 || rounds > 1000) rounds = 10;
  g_setenv("GDK_GL", "disable", FALSE);
  gtk_init(&argc, &argv);
  double* ready = g_new0(double, rounds);
  double* painted = g_new0(double, rounds);
  for (int i = 0; i < rounds; ++i) {
    Round r = {g_main_loop_new(NULL, FALSE), 0, 0, 0};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 56);
    r.start = g_get_monotonic_time();
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "floor", on_scheme, NULL, NULL);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "floor");
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), &r);
    WebKitUserScript* script = webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                   "user-content-manager", content, NULL);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/");
    gtk_widget_show_all(window);
    g_main_loop_run(r.loop);
    ready[i] = (double)(r.ready - r.start) / 1000.0;
    painted[i] = (double)(r.painted - r.start) / 1000.0;
    printf("round %d: document ready %.0f ms, painted %.0f ms\n", i + 1, ready[i], painted[i]);
    fflush(stdout);
    gtk_widget_destroy(window);
    g_object_unref(content);
    g_object_unref(context);
    g_main_loop_unref(r.loop);
    settle();
  }
  printf("engine floor over %d rounds: document ready median %.0f ms, painted median %.0f ms\n", rounds,
         median(ready, rounds), median(painted, rounds));
  g_free(ready);
  g_free(painted);
  return 0;
}
