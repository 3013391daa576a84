#include "platform/windows/win32/win32_clipboard.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <mutex>
#include <optional>

#include "common/diag.h"
#include "platform/windows/win32/clipboard_formats.h"
#include "platform/windows/win32/clipboard_owner.h"

namespace vl {
namespace {

using win32::FormatData;

// The text is read as UTF-8 under this name: Windows makes it from any text form offered.
const std::string kTextForm = "CF_UNICODETEXT";

// One call at a time, from whatever worker: the clipboard is opened per call and a thread
// may not use another's open clipboard.
std::mutex g_calls;

// The registered formats that keep a text out of Windows' clipboard history, its cloud
// clipboard and the monitors that honour them.
FormatData exclusion_formats() {
  const std::string zero(sizeof(DWORD), '\0');
  FormatData out;
  for (const char* name :
       {"ExcludeClipboardContentFromMonitorProcessing", "CanIncludeInClipboardHistory", "CanUploadToCloudClipboard"})
    if (UINT id = win32::clipboard_format_id(name)) out.emplace_back(id, zero);
  return out;
}

// The text as CF_UNICODETEXT's bytes, with the terminating null.
std::optional<std::string> unicode_text_bytes(const std::string& utf8) {
  auto wide = win32::utf8_to_wide(utf8);
  if (!wide) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(wide->c_str()), (wide->size() + 1) * sizeof(wchar_t));
}

// CF_UNICODETEXT as UTF-8, up to its first null. The clipboard is open.
Result<std::string> open_text() {
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  auto bytes = win32::from_global(h);
  if (!bytes) return Error(kClipEmpty);
  const auto* w = reinterpret_cast<const wchar_t*>(bytes->data());
  return win32::wide_to_utf8(w, wcsnlen(w, bytes->size() / sizeof(wchar_t)));
}

std::optional<std::string> open_bytes(UINT format) { return win32::from_global(GetClipboardData(format)); }

// The id behind a name from clipboard_format_name, the unnamed and private ids included
// (they can be read, not put back).
UINT listed_format_id(const std::string& name) {
  const std::string priv = "CF_PRIVATEFIRST+";
  auto number = [&](size_t at) -> std::optional<UINT> {
    const std::string digits = name.substr(at);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    return static_cast<UINT>(std::stoul(digits));
  };
  if (name.rfind('#', 0) == 0) return number(1).value_or(0);
  if (name.rfind(priv, 0) == 0) {
    auto n = number(priv.size());
    return n && *n <= CF_PRIVATELAST - CF_PRIVATEFIRST ? CF_PRIVATEFIRST + *n : 0;
  }
  return win32::clipboard_format_id(name);
}

std::vector<UINT> offered_formats() {
  std::vector<UINT> out;
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) out.push_back(f);
  return out;
}

} // namespace

Result<std::unique_ptr<Win32Clipboard>> Win32Clipboard::create() {
  auto owner = win32::ClipboardOwnerWindow::start();
  if (!owner) return owner.error();
  return std::unique_ptr<Win32Clipboard>(new Win32Clipboard(std::move(*owner)));
}

Win32Clipboard::Win32Clipboard(std::unique_ptr<win32::ClipboardOwnerWindow> owner) : owner_(std::move(owner)) {}

Win32Clipboard::~Win32Clipboard() = default;

Result<std::string> Win32Clipboard::read_text() {
  std::lock_guard l(g_calls);
  win32::OpenedClipboard open(owner_->hwnd());
  if (!open) return Error(kClipOccupied);
  return open_text();
}

Result<ClipboardImage> Win32Clipboard::read_image() {
  std::lock_guard l(g_calls);
  win32::OpenedClipboard open(owner_->hwnd());
  if (!open) return Error(kClipOccupied);
  // Windows makes CF_DIB from any bitmap it holds; a PNG only some programs offer.
  if (auto dib = open_bytes(CF_DIB)) {
    if (auto size = win32::dib_size(*dib)) return ClipboardImage{size->first, size->second, std::move(*dib)};
  }
  if (UINT png_format = win32::clipboard_format_id("PNG")) {
    if (auto png = open_bytes(png_format)) {
      if (auto size = win32::png_dimensions(*png)) return ClipboardImage{size->first, size->second, std::move(*png)};
    }
  }
  return Error(kClipEmpty);
}

Status Win32Clipboard::place(FormatData delayed, FormatData now, const char* what) {
  std::lock_guard l(g_calls);
  win32::OpenedClipboard open(owner_->hwnd());
  if (!open) return Error(kClipOccupied);
  if (!EmptyClipboard()) return Error(clipboard_unknown_error(what));
  std::vector<UINT> promised;
  for (const auto& f : delayed) promised.push_back(f.first);
  owner_->serve(std::move(delayed));
  // Promised only: the owner window renders each when a reader asks, and counts it.
  for (UINT format : promised) {
    // A promise returns no handle: only the error code tells a failure.
    SetLastError(ERROR_SUCCESS);
    if (!SetClipboardData(format, nullptr) && GetLastError() != ERROR_SUCCESS)
      return Error(clipboard_unknown_error(what));
  }
  for (const auto& [format, bytes] : now) {
    HGLOBAL h = win32::to_global(bytes);
    if (!h || !SetClipboardData(format, h)) {
      if (h) GlobalFree(h);
      return Error(clipboard_unknown_error(what));
    }
  }
  return {};
}

Status Win32Clipboard::write_text(const std::string& text) {
  auto bytes = unicode_text_bytes(text);
  if (!bytes) return Error(kClipConversion);
  return place({{CF_UNICODETEXT, std::move(*bytes)}}, {}, "Could not place the specified text to the clipboard");
}

// Under a private format only, so that no history keeps it and a text read finds none;
// the exclusion formats go with it, set at once so a monitor need not ask us for them.
Status Win32Clipboard::write_secret_text(const std::string& text) {
  UINT format = win32::clipboard_format_id(kSecretTextFormat);
  if (!format) return Error(clipboard_unknown_error("Could not place the specified text to the clipboard"));
  return place({{format, text}}, exclusion_formats(), "Could not place the specified text to the clipboard");
}

// A packed DIB as CF_DIB (what read_image gives), a PNG under the registered "PNG".
Status Win32Clipboard::write_image(const ClipboardImage& image) {
  UINT format = 0;
  if (win32::dib_size(image.bytes))
    format = CF_DIB;
  else if (win32::png_dimensions(image.bytes))
    format = win32::clipboard_format_id("PNG");
  if (!format) return Error(kClipConversion);
  return place({{format, image.bytes}}, {}, "Could not place the specified image to the clipboard");
}

Status Win32Clipboard::clear() {
  std::lock_guard l(g_calls);
  win32::OpenedClipboard open(owner_->hwnd());
  if (!open) return Error(kClipOccupied);
  if (!EmptyClipboard()) return Error(clipboard_unknown_error("failed to clear clipboard"));
  owner_->serve({});
  return {};
}

// Sorted as the snapshot needs: the text (CF_TEXT and CF_OEMTEXT, which Windows makes from
// CF_UNICODETEXT, become its aliases), the bitmaps (the first offered is the owner's own; the
// others, which Windows makes from it, become its aliases), then every memory-backed format.
Result<ClipboardOffer> Win32Clipboard::formats(Deadline) {
  std::lock_guard l(g_calls);
  win32::OpenedClipboard open(owner_->hwnd());
  if (!open) return Error(kClipOccupied);
  const std::vector<UINT> formats = offered_formats();
  const bool has_dib = std::any_of(formats.begin(), formats.end(), [](UINT f) { return f == CF_DIB || f == CF_DIBV5; });
  ClipboardOffer offer;
  std::string skipped;
  for (UINT f : formats) {
    std::string name = win32::clipboard_format_name(f);
    switch (win32::clipboard_format_kind(f)) {
    case win32::FormatKind::Text: offer.texts.push_back(name); break;
    case win32::FormatKind::Image:
      if (offer.image_form.empty()) offer.image_form = name;
      offer.images.push_back(name);
      break;
    case win32::FormatKind::Memory: offer.others.push_back(name); break;
    case win32::FormatKind::Uncopyable:
      if (f == CF_BITMAP && has_dib)
        offer.images.push_back(name);
      else
        skipped += (skipped.empty() ? "" : ", ") + name;
      break;
    }
  }
  if (!skipped.empty()) diag("[clipboard] not saved, these formats cannot be copied: " + skipped);
  if (!offer.texts.empty()) offer.text_form = kTextForm;
  return offer;
}

// The text form as UTF-8; any other format's bytes as they are.
Result<std::string> Win32Clipboard::read(const std::string& format, Deadline) {
  std::lock_guard l(g_calls);
  win32::OpenedClipboard open(owner_->hwnd());
  if (!open) return Error(kClipOccupied);
  if (format == kTextForm) return open_text();
  const UINT id = listed_format_id(format);
  auto bytes = id ? open_bytes(id) : std::nullopt;
  if (!bytes) return Error(kClipEmpty);
  return std::move(*bytes);
}

// Aliases are left for Windows to make again from the data they alias.
Status Win32Clipboard::offer(const ClipboardContents& contents) {
  FormatData delayed;
  for (const ClipboardTarget& t : contents) {
    if (!t.alias_of.empty()) continue;
    const UINT id = win32::clipboard_format_id(t.name);
    if (!id || win32::clipboard_format_kind(id) == win32::FormatKind::Uncopyable) continue;
    if (std::any_of(delayed.begin(), delayed.end(), [&](const auto& d) { return d.first == id; })) continue;
    if (id == CF_UNICODETEXT && t.form == ClipboardForm::Text) {
      auto bytes = unicode_text_bytes(t.bytes);
      if (bytes) delayed.emplace_back(id, std::move(*bytes));
      continue;
    }
    delayed.emplace_back(id, t.bytes);
  }
  if (delayed.empty()) return clear();
  return place(std::move(delayed), {}, "Could not place the specified data to the clipboard");
}

uint64_t Win32Clipboard::foreign_takes() { return owner_->foreign_takes(); }

uint64_t Win32Clipboard::reads_served() { return owner_->reads_served(); }

} // namespace vl
