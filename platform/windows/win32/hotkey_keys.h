#pragma once
// The hotkey's table: the binding's key codes as Windows virtual keys.
#include <optional>

#include "hotkey/binding.h"

namespace vl::win32 {

// The virtual key of a key code a binding can hold; none for a code the table lacks.
std::optional<unsigned> hotkey_virtual_key(const KeyCode& code);

} // namespace vl::win32
