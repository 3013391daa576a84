/*
 * Translates between clipboard format ids and the names the program stores, sorts formats by how
 * their handle can be copied, and reads image sizes from raw bytes. Standard ids come from a fixed
 * table and registered formats from the system's name list. The private and GDI-object ranges get
 * a base-plus-offset name that clipboard_format_id will not turn back into an id.
 */
#include "platform/windows/win32/clipboard_formats.h"

#include "platform/windows/wide_text.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace vl::win32 {
namespace {

struct Named {
  UINT id;
  const char* name;
};

constexpr Named kStandard[] = {
    {CF_TEXT, "CF_TEXT"},
    {CF_BITMAP, "CF_BITMAP"},
    {CF_METAFILEPICT, "CF_METAFILEPICT"},
    {CF_SYLK, "CF_SYLK"},
    {CF_DIF, "CF_DIF"},
    {CF_TIFF, "CF_TIFF"},
    {CF_OEMTEXT, "CF_OEMTEXT"},
    {CF_DIB, "CF_DIB"},
    {CF_PALETTE, "CF_PALETTE"},
    {CF_PENDATA, "CF_PENDATA"},
    {CF_RIFF, "CF_RIFF"},
    {CF_WAVE, "CF_WAVE"},
    {CF_UNICODETEXT, "CF_UNICODETEXT"},
    {CF_ENHMETAFILE, "CF_ENHMETAFILE"},
    {CF_HDROP, "CF_HDROP"},
    {CF_LOCALE, "CF_LOCALE"},
    {CF_DIBV5, "CF_DIBV5"},
    {CF_OWNERDISPLAY, "CF_OWNERDISPLAY"},
    {CF_DSPTEXT, "CF_DSPTEXT"},
    {CF_DSPBITMAP, "CF_DSPBITMAP"},
    {CF_DSPMETAFILEPICT, "CF_DSPMETAFILEPICT"},
    {CF_DSPENHMETAFILE, "CF_DSPENHMETAFILE"},
};

// Reads four bytes at `at` as a big-endian number, as PNG stores its fields; the caller has
// already checked that the bytes are there.
uint32_t be32(const std::string& b, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

std::string clipboard_format_name(UINT format) {
  for (const Named& n : kStandard)
    if (n.id == format) return n.name;
  // Only registered formats have a name here. Standard ids were matched above, and unnamed ids
  // fall through to the range checks, so CF_PRIVATEFIRST + 5 becomes "CF_PRIVATEFIRST+5".
  wchar_t buf[256];
  const int len = GetClipboardFormatNameW(format, buf, static_cast<int>(std::size(buf)));
  if (len > 0) return wide_to_utf8(buf, static_cast<size_t>(len));
  if (format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST)
    return "CF_PRIVATEFIRST+" + std::to_string(format - CF_PRIVATEFIRST);
  if (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST)
    return "CF_GDIOBJFIRST+" + std::to_string(format - CF_GDIOBJFIRST);
  return "#" + std::to_string(format);
}

UINT clipboard_format_id(const std::string& name) {
  for (const Named& n : kStandard)
    if (name == n.name) return n.id;
  // Private and GDI ranges, and unnamed ids, cannot be put back by name.
  if (name.empty() || name[0] == '#' || name.rfind("CF_PRIVATEFIRST+", 0) == 0 || name.rfind("CF_GDIOBJFIRST+", 0) == 0)
    return 0;
  // A name that is not valid UTF-8 gives 0 and is not registered. RegisterClipboardFormatW returns
  // the existing id when the name is already registered.
  auto wide = utf8_to_wide(name);
  return wide ? RegisterClipboardFormatW(wide->c_str()) : 0;
}

FormatKind clipboard_format_kind(UINT format) {
  switch (format) {
  case CF_UNICODETEXT:
  case CF_TEXT:
  case CF_OEMTEXT: return FormatKind::Text;
  case CF_DIB:
  case CF_DIBV5: return FormatKind::Image;
  case CF_BITMAP:
  case CF_METAFILEPICT:
  case CF_PALETTE:
  case CF_ENHMETAFILE:
  case CF_OWNERDISPLAY:
  case CF_DSPBITMAP:
  case CF_DSPMETAFILEPICT:
  case CF_DSPENHMETAFILE: return FormatKind::Uncopyable;
  default: break;
  }
  // The private range runs straight into the GDI-object range, so one comparison covers both.
  if (format >= CF_PRIVATEFIRST && format <= CF_GDIOBJLAST) return FormatKind::Uncopyable;
  return FormatKind::Memory;
}

std::optional<std::wstring> utf8_to_wide(const std::string& text) {
  // Returns early because MultiByteToWideChar treats a zero input length as a failure.
  if (text.empty()) return std::wstring();
  // The first call only sizes the output. MB_ERR_INVALID_CHARS makes invalid UTF-8 a failure (n of
  // 0) instead of a replacement.
  const int n =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string wide_to_utf8(const wchar_t* text, size_t length) { return win::to_utf8_lossy(text, length); }

std::optional<std::pair<uint32_t, uint32_t>> dib_size(const std::string& bytes) {
  if (bytes.size() < sizeof(BITMAPINFOHEADER)) return std::nullopt;
  BITMAPINFOHEADER h;
  std::memcpy(&h, bytes.data(), sizeof h);
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > bytes.size() || h.biWidth <= 0 || h.biHeight == 0)
    return std::nullopt;
  // A negative height marks a top-down bitmap. Widening to 64 bits before negating keeps INT32_MIN
  // from overflowing, and -480 gives 480.
  const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  return std::make_pair(static_cast<uint32_t>(h.biWidth), static_cast<uint32_t>(height));
}

std::optional<std::pair<uint32_t, uint32_t>> png_dimensions(const std::string& bytes) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  // The eight-byte signature comes first, then the first chunk's four-byte length, then its type,
  // which must be IHDR. Width and height follow at offsets 16 and 20, so 24 bytes is the minimum.
  if (bytes.size() < 24 || bytes.compare(0, 8, kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  return std::make_pair(be32(bytes, 16), be32(bytes, 20));
}

} // namespace vl::win32
