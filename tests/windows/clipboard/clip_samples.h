#pragma once
// What the helper puts on the clipboard as another program's copy, known to both sides.
#include <shlobj.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace vl::clip_test {

inline const std::wstring kText = L"Grüße, 世界 ✓\r\nsecond line";
inline constexpr const wchar_t* kCustomFormat = L"Veltrik Test Format";
// Bytes with a null and high bytes in them, as a private format may hold.
inline const std::string kCustomBytes("\x00\x01rich\xff\xfe\x00tail", 12);
// Two paths, each null-terminated, then the list's null.
inline const std::wstring kFiles = std::wstring(L"C:\\temp\\a.txt") + L'\0' + L"C:\\temp\\b c.txt" + L'\0' + L'\0';

// CF_HDROP's bytes: the header, then the wide file list.
inline std::string drop_files_bytes() {
  DROPFILES df{};
  df.pFiles = sizeof(DROPFILES);
  df.fWide = TRUE;
  std::string out(reinterpret_cast<const char*>(&df), sizeof df);
  return out.append(reinterpret_cast<const char*>(kFiles.data()), kFiles.size() * sizeof(wchar_t));
}

} // namespace vl::clip_test
