/*
 * Draws the application icon with cairo (a rounded square with a diagonal gradient and a white
 * "V") and returns it as a GdkPixbuf, or as straight-alpha ARGB bytes for tray pixmaps.
 */
#include "platform/linux/gtk/app_icon.h"

#include <algorithm>
#include <cmath>

#include <cairo.h>
#include <gdk/gdk.h>

namespace vl::linux_shell {

namespace {

cairo_surface_t* draw(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  // The corner radius scales with the size: 3.52 px at 16 px.
  const double r = 0.22 * s;
  cairo_new_sub_path(cr);
  // The four quarter arcs run clockwise from the top-right corner and trace the rounded square.
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, s, s);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.49, 0.36, 1.0);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.31, 0.17, 0.85);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  // A "V" that reads at 16 px.
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The stroke width is 0.12 of the size but never below 1.5: 1.92 at 16 px, 7.68 at 64 px.
  cairo_set_line_width(cr, std::max(1.5, 0.12 * s));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 0.28 * s, 0.30 * s);
  cairo_line_to(cr, 0.50 * s, 0.72 * s);
  cairo_line_to(cr, 0.72 * s, 0.30 * s);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // Flushed so that the pixels read directly by app_icon_argb are complete.
  cairo_surface_flush(surface);
  return surface;
}

} // namespace

GdkPixbuf* app_icon_pixbuf(int size) {
  cairo_surface_t* surface = draw(size);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

std::vector<uint8_t> app_icon_argb(int size) {
  cairo_surface_t* surface = draw(size);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    // Rows are addressed through the stride, which can be wider than size * 4 bytes.
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < size; ++x) {
      const uint32_t px = row[x]; // native-endian premultiplied ARGB
      const uint8_t a = px >> 24;
      // Undoes premultiplication: with a = 128 and a stored channel of 64, the result is 64 * 255
      // / 128 = 127; a fully transparent pixel gives 0 for every channel.
      auto straight = [a](uint32_t c) -> uint8_t { return a ? static_cast<uint8_t>(std::min(255u, c * 255u / a)) : 0; };
      // The bytes are pushed as A, R, G, B whatever the host's byte order, because they are taken
      // from the 32-bit word with shifts.
      out.push_back(a);
      out.push_back(straight((px >> 16) & 0xff));
      out.push_back(straight((px >> 8) & 0xff));
      out.push_back(straight(px & 0xff));
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

} // namespace vl::linux_shell
