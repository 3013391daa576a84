/*
 * Converts between UTF-8 and wide strings with the Win32 code-page functions, and turns system
 * error codes into UTF-8 text. Each conversion first asks for the output size, then converts into
 * a buffer of that size. to_utf8 fails on invalid UTF-16, while to_utf8_lossy returns an empty
 * string instead.
 */
#include "platform/windows/wide_text.h"

namespace vl::win {

std::wstring to_wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  // A failed size query (n ≤ 0) yields an empty string rather than a negative size.
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

namespace {
std::optional<std::string> convert(const wchar_t* text, size_t length, DWORD flags) {
  if (length == 0) return std::string();
  const int size = static_cast<int>(length);
  const int n = WideCharToMultiByte(CP_UTF8, flags, text, size, nullptr, 0, nullptr, nullptr);
  // With WC_ERR_INVALID_CHARS, invalid UTF-16 makes the size query fail, and that failure surfaces
  // as nullopt.
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text, size, out.data(), n, nullptr, nullptr);
  return out;
}
} // namespace

std::optional<std::string> to_utf8(const wchar_t* text, size_t length) {
  return convert(text, length, WC_ERR_INVALID_CHARS);
}

std::string to_utf8_lossy(const wchar_t* text, size_t length) { return convert(text, length, 0).value_or(""); }

std::string system_message(DWORD code, HMODULE module) {
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Passing n bounds the conversion to the message's own length.
  std::string out = n && text ? to_utf8_lossy(text, n) : "";
  if (text) LocalFree(text);
  // Trailing newlines, spaces and dots are stripped, so "text.\r\n" becomes "text".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}

std::string error_text(DWORD code) {
  std::string out = system_message(code);
  // An empty message falls back to "system error"; the numeric code is appended in every case.
  if (out.empty()) out = "system error";
  return out + " (os error " + std::to_string(code) + ")";
}

} // namespace vl::win
