#pragma once
// UTF-8 inside the program, UTF-16 at the wide Win32 calls, and the system's own error texts:
// the one copy every Windows backend uses.
#include <windows.h>

#include <optional>
#include <string>

namespace vl::win {

std::wstring to_wide(const std::string& utf8);
// None when `text` is not valid UTF-16.
std::optional<std::string> to_utf8(const wchar_t* text, size_t length);
// Invalid UTF-16 becomes U+FFFD: for texts from other programs and the system.
std::string to_utf8_lossy(const wchar_t* text, size_t length);
inline std::string to_utf8_lossy(const std::wstring& text) { return to_utf8_lossy(text.data(), text.size()); }
// FormatMessageW's text for `code` (from `module`'s table too when given), without the
// trailing line end and full stop; empty when the system has none.
std::string system_message(DWORD code, HMODULE module = nullptr);
// system_message, then "(os error N)".
std::string error_text(DWORD code);

} // namespace vl::win
