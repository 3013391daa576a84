#pragma once
// UTF-8 at the edge, UTF-16 for the wide Win32 calls, and the system's own error texts.
#include <windows.h>

#include <optional>
#include <string>

namespace vl::win {

std::wstring to_wide(const std::string& utf8);
// None when `text` is not valid UTF-16.
std::optional<std::string> to_utf8(const wchar_t* text, size_t length);
// FormatMessageW's text for `code`, without the trailing full stop, then "(os error N)".
std::string error_text(DWORD code);

} // namespace vl::win
