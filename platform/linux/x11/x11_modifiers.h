#pragma once
// Modifier keys held on any keyboard, from the X server's key state.
#include "hotkey/ports.h"

namespace vl {

// Use on the UI thread only.
class X11ModifierProbe final : public ModifierProbe {
public:
  bool any_down() override;
};

} // namespace vl
