#pragma once
// Clipboard format ids, their names and what their handles hold.
#include <windows.h>

#include <optional>
#include <string>

namespace vl::win32 {

// Standard formats by their SDK names ("CF_UNICODETEXT"), registered ones by their own.
std::string clipboard_format_name(UINT format);
// The id of a name given by clipboard_format_name; registers an unknown name. 0: none.
UINT clipboard_format_id(const std::string& name);

enum class FormatKind {
  Memory,    // a global memory block: its bytes are the data
  Text,      // CF_UNICODETEXT and the text forms Windows makes from it
  Image,     // a device-independent bitmap, or CF_BITMAP made from one
  Uncopyable // a GDI object, a metafile or a handle only its owner understands
};
FormatKind clipboard_format_kind(UINT format);

std::optional<std::wstring> utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const wchar_t* text, size_t length);

// Width and height of a packed DIB (header, masks, palette, pixels) or of a PNG.
std::optional<std::pair<uint32_t, uint32_t>> dib_size(const std::string& bytes);
std::optional<std::pair<uint32_t, uint32_t>> png_dimensions(const std::string& bytes);

} // namespace vl::win32
