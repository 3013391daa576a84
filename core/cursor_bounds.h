#pragma once
#include "common/error.h"
#include "core/window_host.h"

namespace vl {

struct CursorScreenBounds {
  double x, y, width, height, scale, cursor_x, cursor_y;
};

// Picks the first monitor containing the cursor (right/bottom edges outside), else the
// first monitor, and divides everything by its scale. Error "no monitors".
Result<CursorScreenBounds> choose_cursor_bounds(const CursorInfo& info);

} // namespace vl
