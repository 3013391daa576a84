#pragma once
// UTF-8 inside the program, UTF-16 at the Win32 edge.
#include <string>

namespace vl::win {

std::wstring wide(const std::string& s);
std::string narrow(const std::wstring& s);

} // namespace vl::win
