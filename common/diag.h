#pragma once
#include <string_view>

namespace vl {
// Writes one diagnostic line (a newline is added) to standard error, whole, even from
// several threads at once.
void diag(std::string_view line);
} // namespace vl
