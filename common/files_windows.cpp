/*
 * Implements the small-file interface on Win32: UTF-8 paths become UTF-16 through wide, and system
 * messages come back through narrow and last_error_text as "reason (os error N)". Both writers go
 * through replace_whole, which writes a temporary file beside the target, flushes it and moves it
 * over the target; write_private_file also builds an OwnerOnly descriptor and hands it to
 * make_dirs for new folders and to the file.
 */
#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/config.h"
#include "common/files.h"

namespace vl {

namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  // The first call only measures; the explicit length means no terminator is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* s) {
  // With -1 the count includes the terminator, so n-1 characters are kept; n <= 1 means empty or
  // failed.
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n - 1), '\0');
  // The terminator lands in std::string's own trailing null slot.
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string last_error_text() {
  // Read first, since the calls below may change the thread's last error.
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = text ? narrow(text) : "error";
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out + " (os error " + std::to_string(code) + ")";
}

// The current user's SID as text ("S-1-5-21-…"); empty when the token cannot tell.
std::wstring user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This call only reports the needed size; a size of 0 makes the check below fail.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  std::wstring out;
  wchar_t* text = nullptr;
  if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
    out = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

// Only the user may open what is made with it (files and folders, and what a folder holds).
struct OwnerOnly {
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  OwnerOnly() {
    const std::wstring sid = user_sid();
    // Protected DACL (no inheritance from parents) with one ACE granting full access, inherited by
    // files and subfolders, to the user's SID, or to OW (owner rights) when no SID was found.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + (sid.empty() ? std::wstring(L"OW") : sid) + L")";
    // If conversion fails, lpSecurityDescriptor stays null and objects get default security.
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
      sa.lpSecurityDescriptor = sd;
  }
  ~OwnerOnly() {
    if (sd) LocalFree(sd);
  }
  // sa points at sd, which the destructor frees, so copies are forbidden.
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
};

std::string dir_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

Status make_dirs(const std::string& dir, SECURITY_ATTRIBUTES* sa) {
  if (dir.empty()) return {};
  const DWORD attrs = GetFileAttributesW(wide(dir).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    SetLastError(ERROR_DIRECTORY);
    return Error(last_error_text());
  }
  const auto slash = dir.find_last_of("/\\");
  // Stops at a drive root: for "C:\\App", dir[1] is ':' so "C:" is not created.
  if (slash != std::string::npos && slash > 0 && dir[slash - 1] != ':')
    if (auto s = make_dirs(dir.substr(0, slash), sa); !s) return s;
  // Only folders created here get sa; existing ones return early, untouched.
  if (!CreateDirectoryW(wide(dir).c_str(), sa) && GetLastError() != ERROR_ALREADY_EXISTS)
    return Error(last_error_text());
  return {};
}

// Writes a new file beside the target, flushes it, then moves it over the target in one step.
Status replace_whole(const std::string& path, std::string_view contents, SECURITY_ATTRIBUTES* sa) {
  // Beside the target so the move stays on one volume.
  const std::string tmp = path + ".tmp." + std::to_string(GetCurrentProcessId());
  HANDLE h = CreateFileW(wide(tmp).c_str(), GENERIC_WRITE, 0, sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error(last_error_text());
  Status st;
  while (st && !contents.empty()) {
    DWORD n = 0;
    // WriteFile takes a DWORD count, so at most 1 MiB per call; 3 MiB takes three writes.
    const DWORD chunk = contents.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(contents.size());
    if (!WriteFile(h, contents.data(), chunk, &n, nullptr))
      st = Error(last_error_text());
    else
      contents.remove_prefix(n);
  }
  // Flushed before the move so the replacement's bytes reach the disk first.
  if (st && !FlushFileBuffers(h)) st = Error(last_error_text());
  CloseHandle(h);
  if (st && !MoveFileExW(wide(tmp).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    st = Error(last_error_text());
  // After any failure the temporary file is removed.
  if (!st) DeleteFileW(wide(tmp).c_str());
  return st;
}

} // namespace

Result<std::string> read_small_file(const std::string& path, size_t limit) {
  // Sharing flags let others write, rename or delete the file while it is read.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error(last_error_text());
  std::string out;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      Error e(last_error_text());
      CloseHandle(h);
      return e;
    }
    if (n == 0) break;
    out.append(buf, n);
    // Checked after each 4096-byte block; with the default limit the error reads "larger than 64
    // KiB".
    if (out.size() > limit) {
      CloseHandle(h);
      return Error("larger than " + std::to_string(limit / 1024) + " KiB");
    }
  }
  CloseHandle(h);
  return out;
}

bool file_exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

Status write_file_atomic(const std::string& path, std::string_view contents) {
  return replace_whole(path, contents, nullptr);
}

Status write_private_file(const std::string& path, std::string_view contents) {
  // owner lives through both calls, keeping its descriptor valid.
  OwnerOnly owner;
  if (auto s = make_dirs(dir_of(path), &owner.sa); !s) return s;
  return replace_whole(path, contents, &owner.sa);
}

Status remove_file(const std::string& path) {
  // A missing file or folder counts as removed.
  if (!DeleteFileW(wide(path).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
      GetLastError() != ERROR_PATH_NOT_FOUND)
    return Error(last_error_text());
  return {};
}

std::optional<std::string> config_dir() {
  wchar_t* roaming = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming))) return std::nullopt;
  std::string dir = narrow(roaming);
  CoTaskMemFree(roaming);
  if (dir.empty()) return std::nullopt;
  // Joined with a backslash, unlike path_join.
  return dir + "\\" + kAppId;
}

// Win32 takes either separator; one keeps paths comparable across the code.
Result<std::vector<std::string>> list_files(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileW(wide(dir + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A missing folder yields an empty list, as on POSIX.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return names;
    return Error(last_error_text()).wrap("open folder " + dir);
  }
  do {
    // Skips names starting with "." (including "." and "..") and folders.
    if (found.cFileName[0] == L'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    names.push_back(narrow(found.cFileName));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// Always '/', which Win32 accepts.
std::string path_join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

} // namespace vl
