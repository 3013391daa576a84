// Test entry: the GTK main loop on the main thread, GoogleTest on a second thread.
// With a helper option the program instead acts as another X client:
//   --grab-key plain|numlock   grabs Ctrl+Alt+P (numlock: only its NumLock variant) and
//                              prints "grabbed" or "taken"; holds the grab until ended.
//   --serve-clipboard T=FILE…  owns the clipboard offering target T with FILE's bytes and
//                              prints "ready"; serves until ended.
//   --serve-image FILE          owns the clipboard with FILE's image the way GTK programs do
//                              (every image format, converted on request); prints "ready".
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace {

int grab_error = 0;
int record_error(Display*, XErrorEvent* e) {
  grab_error = e->error_code;
  return 0;
}

int grab_key(const char* variant) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  XSetErrorHandler(record_error);
  unsigned numlock = 0;
  XModifierKeymap* mm = XGetModifierMapping(dpy);
  const KeyCode nl = XKeysymToKeycode(dpy, XK_Num_Lock);
  for (int mod = 0; mod < 8; ++mod)
    for (int k = 0; k < mm->max_keypermod; ++k)
      if (nl && mm->modifiermap[mod * mm->max_keypermod + k] == nl) numlock = 1u << mod;
  XFreeModifiermap(mm);
  unsigned mods = ControlMask | Mod1Mask;
  if (std::strcmp(variant, "numlock") == 0) mods |= numlock;
  XGrabKey(dpy, XKeysymToKeycode(dpy, XK_p), mods, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  std::printf("%s\n", grab_error == BadAccess ? "taken" : grab_error ? "error" : "grabbed");
  std::fflush(stdout);
  if (grab_error) return 1;
  for (;;) pause();
}

struct Offered {
  std::vector<std::string> names, bytes;
};

void serve(GtkClipboard*, GtkSelectionData* sd, guint info, gpointer data) {
  auto* o = static_cast<Offered*>(data);
  gtk_selection_data_set(sd, gdk_atom_intern(o->names[info].c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(o->bytes[info].data()),
                         static_cast<gint>(o->bytes[info].size()));
}

int serve_clipboard(int argc, char** argv) {
  gtk_init(&argc, &argv);
  auto* offered = new Offered;
  std::vector<GtkTargetEntry> entries;
  for (int i = 2; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq) return 2;
    std::ifstream f(eq + 1, std::ios::binary);
    offered->names.emplace_back(argv[i], static_cast<size_t>(eq - argv[i]));
    offered->bytes.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  for (size_t i = 0; i < offered->names.size(); ++i)
    entries.push_back({const_cast<gchar*>(offered->names[i].c_str()), 0, static_cast<guint>(i)});
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(cb, entries.data(), static_cast<guint>(entries.size()), serve, nullptr, offered))
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

int serve_image(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[2], nullptr);
  if (!pixbuf) return 2;
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
  g_object_unref(pixbuf);
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--grab-key") == 0) return grab_key(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "--serve-clipboard") == 0) return serve_clipboard(argc, argv);
  if (argc >= 3 && std::strcmp(argv[1], "--serve-image") == 0) return serve_image(argc, argv);

  gtk_init(&argc, &argv);
  testing::InitGoogleTest(&argc, argv);
  int rc = 1;
  std::thread tests([&] {
    rc = RUN_ALL_TESTS();
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  tests.join();
  return rc;
}
