#pragma once
// The run's named keys as X keysym names, which XTest, xkbcommon and the portals take.
#include <string>

namespace vl {

// "Enter" → "Return", "Space" → "space", "Backspace" → "BackSpace"; other names are spelled alike.
std::string keysym_name_of(const std::string& named_key);

} // namespace vl
