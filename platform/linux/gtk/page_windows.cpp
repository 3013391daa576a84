// The two windows the pages live in: the settings window and the progress pill, and the
// window operations the pages ask for.
#include "platform/linux/gtk/web_shell_parts.h"

// After our headers: Xlib's macros (Status) clash with them.
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>

#include "common/config.h"
#include "core/bridge_codec.h"

namespace vl::linux_shell {

using vl::Json;

namespace {

constexpr const char* kOpaqueOn = "document.documentElement && document.documentElement.classList.add(\"opaque\")";
constexpr const char* kOpaqueOff = "document.documentElement && document.documentElement.classList.remove(\"opaque\")";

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

void shape_settings_window(GtkWindow* sw) {
  gtk_window_set_title(sw, kAppName);
  gtk_window_set_default_size(sw, 880, 640);
  GdkGeometry min{};
  min.min_width = 720;
  min.min_height = 520;
  gtk_window_set_geometry_hints(sw, nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(sw, TRUE);
  gtk_window_set_decorated(sw, TRUE);
}

// What a window manager needs to be told; a layer surface is all of this by its nature.
void keep_pill_out_of_the_way(GtkWindow* pw) {
  gtk_window_set_keep_above(pw, TRUE);
  gtk_window_set_skip_taskbar_hint(pw, TRUE);
  gtk_window_set_skip_pager_hint(pw, TRUE);
  gtk_window_set_accept_focus(pw, FALSE);
  gtk_window_set_focus_on_map(pw, FALSE);
  gtk_window_set_type_hint(pw, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_stick(pw);
}

Result<std::pair<int, int>> two_args(const Json& args, const char* first, const char* second) {
  auto a = window_arg(args, first);
  auto b = window_arg(args, second);
  if (!a.ok()) return a.error();
  if (!b.ok()) return b.error();
  return std::pair{*a, *b};
}

// The window's outer size in device pixels; the overlay's is the size its page asked for.
Json outer_size(const WebShell::View& v, bool overlay) {
  GtkWindow* w = v.window;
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
  return Json{{"width", width * scale}, {"height", height * scale}};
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
  shape_settings_window(settings_->window);
  shape_pill_window();

  for (View* v : {settings_.get(), progress_.get()}) {
    // A layer surface is made when its window maps; realized early, it never drew.
    if (!(v == progress_.get() && overlay_layer_)) gtk_widget_realize(GTK_WIDGET(v->window));
    // Both pages load at start; unused, they go again after the release delay.
    ensure_view(*v);
  }
}

// The progress overlay: a borderless, transparent pill above everything that never takes focus.
void WebShell::shape_pill_window() {
  GtkWindow* pw = progress_->window;
  gtk_window_set_title(pw, "Veltrik Progress");
  gtk_window_set_decorated(pw, FALSE);
  make_overlay_layer(pw);
  fix_overlay_size(*progress_, 420, 56);
  overlay_layer_ = gtk_layer_is_layer_window(pw);
  if (!overlay_layer_) keep_pill_out_of_the_way(pw);
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(pw));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(pw), rgba);
  gtk_widget_set_app_paintable(GTK_WIDGET(pw), TRUE);
  composited_handler_ =
      g_signal_connect(screen, "composited-changed", G_CALLBACK(ShellAccess::on_composited_changed), this);
}

void WebShell::build_window(View& v) {
  v.shell = this;
  v.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_signal_connect(v.window, "delete-event", G_CALLBACK(ShellAccess::on_delete), nullptr);
  g_signal_connect(v.window, "show", G_CALLBACK(ShellAccess::on_window_shown), &v);
  g_signal_connect(v.window, "hide", G_CALLBACK(ShellAccess::on_window_hidden), &v);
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
  const bool overlay = v.label == WindowLabel::Progress;
  if (op == "set_size") return reply(set_size(v, args));
  if (op == "set_position") {
    auto xy = two_args(args, "x", "y");
    if (!xy.ok()) return reply(xy.error());
    // A layer surface stays where the compositor put it: no client knows the pointer there.
    if (!(overlay && overlay_layer_)) gtk_window_move(v.window, xy->first, xy->second);
    return reply(Json(nullptr));
  }
  if (op == "outer_size") return reply(outer_size(v, overlay));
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

Result<Json> WebShell::set_size(View& v, const Json& args) {
  auto size = two_args(args, "width", "height");
  if (!size.ok()) return size.error();
  const auto [width, height] = *size;
  if (width < 1 || height < 1) return Error("Window size must be positive");
  if (v.label == WindowLabel::Progress)
    fix_overlay_size(v, width, height);
  else
    gtk_window_resize(v.window, width, height);
  return Json(nullptr);
}

void WebShell::apply_opaque_look() {
  if (!progress_ || !progress_->loaded) return;
  // Without a compositing manager the transparent corners would be black.
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(progress_->window)));
  run_script(progress_->web, composited ? kOpaqueOff : kOpaqueOn);
}

gboolean ShellAccess::on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  // Closing hides; the window and its page live as long as the program.
  gtk_widget_hide(widget);
  return TRUE;
}

void ShellAccess::on_composited_changed(GdkScreen*, gpointer data) {
  static_cast<WebShell*>(data)->apply_opaque_look();
}

} // namespace vl::linux_shell
