#pragma once
// The application icon, drawn at any size (windows, tray pixmaps, the XEmbed icon).
#include <cstdint>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vl::linux_shell {

// A new pixbuf (caller owns the reference).
GdkPixbuf* app_icon_pixbuf(int size);
// size*size pixels as ARGB32 in network byte order, straight alpha (StatusNotifierItem pixmaps).
std::vector<uint8_t> app_icon_argb(int size);

} // namespace vl::linux_shell
