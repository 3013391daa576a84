/*
 * Finds the monitor under the cursor and expresses its rectangle and the cursor position in that
 * monitor's logical units, dividing by its scale.
 */
#include "core/cursor_bounds.h"

namespace vl {

Result<CursorScreenBounds> choose_cursor_bounds(const CursorInfo& info) {
  if (info.monitors.empty()) return Error("no monitors");
  const MonitorInfo* chosen = &info.monitors.front();
  for (const auto& m : info.monitors) {
    // Half-open test: a cursor at x = m.x + m.width belongs to the next monitor, not this one.
    if (m.x <= info.x && info.x < m.x + m.width && m.y <= info.y && info.y < m.y + m.height) {
      chosen = &m;
      break;
    }
  }
  // A scale of zero or below counts as 1. Example: scale 2 with a monitor at 1920,0 sized
  // 3840x2160 gives 960,0 and 1920x1080.
  const double s = chosen->scale > 0 ? chosen->scale : 1.0;
  return CursorScreenBounds{chosen->x / s, chosen->y / s, chosen->width / s, chosen->height / s, s,
                            info.x / s,    info.y / s};
}

} // namespace vl
