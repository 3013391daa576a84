// Built into veltrik-test only (VELTRIK_TEST_HOOKS). One JSON request per line, one JSON
// reply per line:
//   {"op":"eval","view":"settings"|"progress","js":"<async function body>"}
//        -> {"ok":true,"value":...} | {"ok":false,"error":"..."}
//   {"op":"snapshot","view":...,"path":"/x.png"}          -> {"ok":true}
//   {"op":"state"}  -> preset, window visibility, focus and overlay geometry, pages, tray,
//                      whether a hotkey run is in progress, when the overlay last hid
//                      (wall clock ms, comparable with a page's Date.now())
//   {"op":"emit","name":"...","payload":...}               -> broadcast to every page
//   {"op":"hold_asset","path":P}   -> the next request for P is never answered
//   {"op":"release_after","ms":N}  -> pages go N ms after their window is hidden
// "eval" and "snapshot" bring a released page back and wait until its scripts have run.
#include "platform/linux/test_hooks.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "common/diag.h"
#include "core/app.h"
#include "hotkey/enhance_flow.h"
#include "hotkey/ports.h"
#include "platform/linux/dbus/tray.h"
#include "platform/linux/gtk/asset_scheme.h"
#include "platform/linux/gtk/gtk_window_host.h"
#include "platform/linux/gtk/web_shell.h"

namespace vl::linux_shell {

namespace {

using nlohmann::json;

// Records every CSP violation of a page from its very first line.
constexpr const char* kCspRecorder = R"JS(
(() => {
  const seen = [];
  Object.defineProperty(window, "__veltrikCspViolations", { value: seen });
  document.addEventListener("securitypolicyviolation",
    (e) => seen.push(e.violatedDirective + " " + (e.blockedURI || "")));
})();
)JS";

// Pointers into the running desktop, filled by start_socket before the socket opens, so every
// handler can dereference them.
struct Control {
  App* app = nullptr;
  WebShell* shell = nullptr;
  GtkWindowHost* windows = nullptr;
  Tray* tray = nullptr;
  EventSink* events = nullptr;
};
Control g_control;
// Wall-clock milliseconds (g_get_real_time / 1000) of the progress window's last hide; stays 0
// until it first hides.
gint64 g_progress_hidden_at_ms = 0;

// One socket client. It is heap-owned by its own read-and-reply chain and freed only by
// close_connection; out is borrowed from conn and holds no reference of its own.
struct Connection {
  GSocketConnection* conn = nullptr;
  GDataInputStream* in = nullptr;
  GOutputStream* out = nullptr;
};

void read_next(Connection* c);

// Closing the stream closes both halves; in and conn are the only references this connection took.
void close_connection(Connection* c) {
  g_io_stream_close(G_IO_STREAM(c->conn), nullptr, nullptr);
  g_object_unref(c->in);
  g_object_unref(c->conn);
  delete c;
}

// Every reply starts the next read, so one client's requests run strictly one at a time in order.
// The next line is not read until the current one is answered, even when that answer comes from an
// async callback. A failed write ends the connection instead.
void send_reply(Connection* c, const json& reply) {
  // Compact one-line dump; invalid UTF-8 is replaced instead of throwing, so a reply never breaks
  // the line protocol.
  const std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (!g_output_stream_write_all(c->out, line.data(), line.size(), nullptr, nullptr, nullptr)) {
    close_connection(c);
    return;
  }
  read_next(c);
}

json fail(const std::string& text) { return json{{"ok", false}, {"error", text}}; }

// Only "settings" and "progress" map to a window; a missing or other view gives no label, which
// callers answer with "unknown view".
std::optional<WindowLabel> label_named(const json& req) {
  const std::string name = req.value("view", "");
  if (name == "settings") return WindowLabel::Settings;
  if (name == "progress") return WindowLabel::Progress;
  return std::nullopt;
}

// Builds the state reply from live GTK and app objects. A missing tray reports mode "none" and not
// registered.
json state() {
  WebShell& shell = *g_control.shell;
  GtkWindow* settings = shell.window(WindowLabel::Settings);
  GtkWindow* progress = shell.window(WindowLabel::Progress);
  int px = 0, py = 0, pw = 0, ph = 0;
  gtk_window_get_position(progress, &px, &py);
  gtk_window_get_size(progress, &pw, &ph);
  return json{{"ok", true},
              {"preset", g_control.app->state().preset()},
              {"settings_visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(settings)))},
              {"settings_focused", static_cast<bool>(gtk_window_is_active(settings))},
              {"progress_visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(progress)))},
              {"progress_focused", static_cast<bool>(gtk_window_is_active(progress))},
              {"progress_x", px},
              {"progress_y", py},
              {"progress_w", pw},
              {"progress_h", ph},
              {"settings_loaded", shell.page_loaded(WindowLabel::Settings)},
              {"progress_loaded", shell.page_loaded(WindowLabel::Progress)},
              {"settings_view", shell.view(WindowLabel::Settings) != nullptr},
              {"progress_view", shell.view(WindowLabel::Progress) != nullptr},
              {"web_context", shell.has_context()},
              {"engine_drop_pending", shell.drop_pending()},
              {"tray", g_control.tray ? g_control.tray->mode() : "none"},
              {"tray_registered", g_control.tray && g_control.tray->registered()},
              {"enhance_running", g_control.app->flow().running()},
              {"progress_hidden_at_ms", g_progress_hidden_at_ms},
              {"pid", static_cast<int>(getpid())}};
}

// Completion of an eval request. A failed call replies with the error's message, and undefined or
// null become JSON null.
void eval_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (!value) {
    send_reply(c, fail(err->message));
    g_error_free(err);
    return;
  }
  // Stays null when no JSON text is produced or the text does not parse; parsing runs without
  // exceptions and a discarded result is reset to null.
  json out = nullptr;
  if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text) out = json::parse(text, nullptr, false);
    g_free(text);
    if (out.is_discarded()) out = nullptr;
  }
  g_object_unref(value);
  send_reply(c, json{{"ok", true}, {"value", out}});
}

// Carries the connection and the target file through the snapshot callback; snapshot_done deletes
// it on both outcomes.
struct SnapshotJob {
  Connection* c;
  std::string path;
};

void snapshot_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* job = static_cast<SnapshotJob*>(data);
  GError* err = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (!surface) {
    send_reply(job->c, fail(err->message));
    g_error_free(err);
  } else {
    // The captured visible region is written as PNG; a write failure is reported with cairo's
    // status text.
    const cairo_status_t st = cairo_surface_write_to_png(surface, job->path.c_str());
    cairo_surface_destroy(surface);
    send_reply(job->c, st == CAIRO_STATUS_SUCCESS ? json{{"ok", true}} : fail(cairo_status_to_string(st)));
  }
  delete job;
}

// Dispatches one request line. Malformed or unknown requests still get an error reply, which keeps
// the read loop going. A missing name, path, js or ms falls back to an empty string or 0.
void handle(Connection* c, const std::string& line) {
  const json req = json::parse(line, nullptr, false);
  if (req.is_discarded() || !req.is_object()) return send_reply(c, fail("bad request"));
  const std::string op = req.value("op", "");
  if (op == "state") return send_reply(c, state());
  if (op == "emit") {
    // A missing payload is emitted as JSON null.
    g_control.events->emit(req.value("name", ""), req.contains("payload") ? req["payload"] : json(nullptr));
    return send_reply(c, json{{"ok", true}});
  }
  if (op == "hold_asset") {
    hold_next_asset_request(req.value("path", ""));
    return send_reply(c, json{{"ok", true}});
  }
  if (op == "release_after") {
    // A missing ms sets a delay of 0.
    g_control.shell->set_release_delay(std::chrono::milliseconds(req.value("ms", 0)));
    return send_reply(c, json{{"ok", true}});
  }
  if (op == "eval") {
    const auto label = label_named(req);
    if (!label) return send_reply(c, fail("unknown view"));
    // when_ready may bring a released page back first. A null view means the page is not
    // available, and the client gets an error instead of the script running. The Connection is
    // captured raw, so the reply path stays its only owner.
    g_control.shell->when_ready(*label, [c, js = req.value("js", "")](WebKitWebView* view) {
      if (!view) return send_reply(c, fail("the page was released"));
      // The script runs as the body of an async function with no arguments; eval_done receives the
      // same Connection.
      webkit_web_view_call_async_javascript_function(view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                                     nullptr, nullptr, eval_done, c);
    });
    return;
  }
  if (op == "snapshot") {
    const auto label = label_named(req);
    if (!label) return send_reply(c, fail("unknown view"));
    g_control.shell->when_ready(*label, [c, path = req.value("path", "")](WebKitWebView* view) {
      if (!view) return send_reply(c, fail("the page was released"));
      webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                   snapshot_done, new SnapshotJob{c, path});
    });
    return;
  }
  send_reply(c, fail("unknown op"));
}

// A null line means end of stream or a read error: the client is gone and its Connection is freed.
// The text is built from len, not from a terminating NUL.
void line_read(GObject* source, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  gsize len = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), res, &len, nullptr);
  if (!line) {
    close_connection(c);
    return;
  }
  const std::string text(line, len);
  g_free(line);
  handle(c, text);
}

void read_next(Connection* c) { g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, nullptr, line_read, c); }

// Returning TRUE claims the connection; the extra reference keeps it alive after this signal
// handler returns.
gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer) {
  auto* c = new Connection;
  c->conn = G_SOCKET_CONNECTION(g_object_ref(conn));
  // Wraps the input in a data stream so whole lines can be read asynchronously.
  c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
  c->out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  read_next(c);
  return TRUE;
}

void start_socket(RunningDesktop& d) {
  // The hide hook is installed even when no socket path is set, so progress_hidden_at_ms is kept
  // in every test run.
  g_control = Control{&d.app, &d.shell, &d.windows, d.tray, &d.events};
  g_signal_connect(d.shell.window(WindowLabel::Progress), "hide",
                   G_CALLBACK(+[](GtkWidget*, gpointer) { g_progress_hidden_at_ms = g_get_real_time() / 1000; }),
                   nullptr);
  const char* path = std::getenv("VELTRIK_TEST_SOCKET");
  if (!path || !*path) return;
  // Removes a stale socket file, since binding a Unix socket to an existing path fails.
  unlink(path);
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* err = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err)) {
    // A failed bind is only logged; the program runs on without a control socket.
    diag(std::string("[test] control socket: ") + err->message);
    g_error_free(err);
  } else {
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), nullptr);
    g_socket_service_start(service);
  }
  g_object_unref(address);
}

} // namespace

namespace {

// A clipboard whose writes of one text fail, as a real one can (the owner could not be set):
// how a run that cannot put its reply on the clipboard ends.
class FailingWrites final : public Clipboard {
public:
  // Wraps the real clipboard and forwards every call except a plain text write of the one
  // configured text.
  FailingWrites(std::unique_ptr<Clipboard> inner, std::string text)
      : inner_(std::move(inner)), text_(std::move(text)) {}
  Result<std::string> read_text() override { return inner_->read_text(); }
  Result<ClipboardImage> read_image() override { return inner_->read_image(); }
  Status write_text(const std::string& text) override {
    // Only an exact match fails; other texts, images, selection and secret writes all reach
    // inner_.
    if (text == text_) return Error(clipboard_unknown_error("Could not place the specified text to the clipboard"));
    return inner_->write_text(text);
  }
  Status write_image(const ClipboardImage& image) override { return inner_->write_image(image); }
  Status clear() override { return inner_->clear(); }
  Result<ClipboardOffer> formats(Deadline deadline) override { return inner_->formats(deadline); }
  Result<std::string> read(const std::string& format, Deadline deadline) override {
    return inner_->read(format, deadline);
  }
  Status offer(const ClipboardContents& contents) override { return inner_->offer(contents); }
  Result<std::string> read_selection_text() override { return inner_->read_selection_text(); }
  Status write_selection_text(const std::string& text) override { return inner_->write_selection_text(text); }
  Status write_secret_text(const std::string& text) override { return inner_->write_secret_text(text); }
  uint64_t foreign_takes() override { return inner_->foreign_takes(); }
  uint64_t reads_served() override { return inner_->reads_served(); }

private:
  std::unique_ptr<Clipboard> inner_;
  std::string text_;
};

} // namespace

void install_test_hooks(EntryOptions& options) {
  // VELTRIK_TEST_FAIL_CLIPBOARD_WRITE=TEXT: every write of exactly TEXT fails.
  if (const char* text = std::getenv("VELTRIK_TEST_FAIL_CLIPBOARD_WRITE")) {
    // The previous factory moves into the wrapper, so the real services are built first and only
    // their clipboard is replaced.
    options.make_services = [make = std::move(options.make_services), failing = std::string(text)](MainThread& main) {
      DesktopServices s = make(main);
      s.clipboard = std::make_unique<FailingWrites>(std::move(s.clipboard), failing);
      return s;
    };
  }
  // Test builds make pages inspectable and run the CSP recorder at the start of each page; the
  // control socket opens once the desktop is running.
  options.inspectable = true;
  options.start_scripts.emplace_back(kCspRecorder);
  options.on_started = start_socket;
}

} // namespace vl::linux_shell
