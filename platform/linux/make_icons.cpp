// Build step: writes the application icon, drawn by app_icon.cpp, as the PNG files of the
// hicolor theme, so the menu shows the same icon as the tray and the windows.
//   make_icons OUTDIR  ->  OUTDIR/<n>x<n>/apps/app.veltrik.desktop.client.png
#include <cstdio>
#include <string>

#include "common/config.h"
#include "platform/linux/gtk/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_icons OUTDIR\n", stderr);
    return 2;
  }
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string dir = std::string(argv[1]) + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    g_mkdir_with_parents(dir.c_str(), 0755);
    const std::string path = dir + "/" + vl::kAppId + ".png";
    GdkPixbuf* icon = vl::linux_shell::app_icon_pixbuf(size);
    GError* err = nullptr;
    const bool saved = gdk_pixbuf_save(icon, path.c_str(), "png", &err, nullptr);
    g_object_unref(icon);
    if (!saved) {
      std::fprintf(stderr, "make_icons: %s: %s\n", path.c_str(), err->message);
      g_error_free(err);
      return 1;
    }
  }
  return 0;
}
