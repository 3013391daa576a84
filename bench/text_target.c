/* A minimal text editor for the latency benchmarks (X11 or Wayland): a GtkTextView that prints
 * "CHANGED <CLOCK_REALTIME ms> <chars>" on stdout each time its text changes, so the
 * moment a paste lands can be timed without polling the window, and
 * "KEY <CLOCK_REALTIME ms> <press|release> <key name> <modifier state>" for each key it gets
 * (a run's chords in the timeline). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static gboolean on_key(GtkWidget* widget, GdkEventKey* ev, gpointer user) {
  (void)widget;
  (void)user;
  const char* name = gdk_keyval_name(ev->keyval);
  printf("KEY %.3f %s %s 0x%x\n", now_ms(), ev->type == GDK_KEY_PRESS ? "press" : "release", name ? name : "?",
         ev->state & gtk_accelerator_get_default_mod_mask());
  fflush(stdout);
  return FALSE;
}

static void on_changed(GtkTextBuffer* buf, gpointer user) {
  (void)user;
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(buf, &a, &b);
  gchar* text = gtk_text_buffer_get_text(buf, &a, &b, FALSE);
  printf("CHANGED %.3f %ld %s\n", now_ms(), g_utf8_strlen(text, -1),
         g_str_has_prefix(text, "ENHANCED") ? "enhanced" : "other");
  fflush(stdout);
  g_free(text);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "vl-text-target");
  gtk_window_set_default_size(GTK_WINDOW(win), 600, 300);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(win, "key-release-event", G_CALLBACK(on_key), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
