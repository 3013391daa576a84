// The Win32 queries behind input_reach.h.
#include <windows.h>

#include <vector>

#include "platform/windows/win32/input_reach.h"

namespace vl::win {
namespace {

// Reads the process token's mandatory label and returns the last sub-authority of its SID, which
// is the integrity RID. Returns none when the token or label cannot be read.
std::optional<Integrity> integrity_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  // This first call only learns the size; when the size comes back 0, the second call is skipped.
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::vector<unsigned char> buf(size ? size : 1);
  std::optional<Integrity> out;
  if (size && GetTokenInformation(token, TokenIntegrityLevel, buf.data(), size, &size)) {
    auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buf.data());
    const UCHAR count = *GetSidSubAuthorityCount(label->Label.Sid);
    // For example, a medium-level process has the RID 0x2000, which casts straight to
    // Integrity::Medium.
    if (count > 0) out = static_cast<Integrity>(*GetSidSubAuthority(label->Label.Sid, count - 1u));
  }
  CloseHandle(token);
  return out;
}

} // namespace

std::optional<Integrity> own_integrity() { return integrity_of(GetCurrentProcess()); }

std::optional<Integrity> foreground_integrity() {
  HWND window = GetForegroundWindow();
  if (!window) return std::nullopt;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  auto out = integrity_of(process);
  CloseHandle(process);
  return out;
}

Status foreground_takes_keys() {
  const auto ours = own_integrity();
  // When our own level is unknown, the check is skipped and the keys are tried.
  if (ours && input_blocked(*ours, foreground_integrity())) return Error(kElevatedTarget);
  return {};
}

} // namespace vl::win
