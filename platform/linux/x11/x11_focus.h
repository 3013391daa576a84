#pragma once
// The focused top-level window and its WM_CLASS, on GDK's X connection.
#include "hotkey/ports.h"

namespace vl {

// Use on the UI thread only.
class X11FocusProbe final : public FocusProbe {
public:
  Result<FocusedWindow> focused() override;
};

} // namespace vl
