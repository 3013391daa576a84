/*
 * Serves both as the credential-store test runner and as the second process those tests start.
 * main sends the exact set-credential argument form to set_credential before Google Test sees
 * argv. run_self relaunches this same executable and waits for its exit code, so a test can write
 * a credential from another process.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/windows/credman/credman_store.h"
#include "probe.h"

namespace vl::test {

int run_self(const std::wstring& args) {
  wchar_t exe[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, exe, MAX_PATH)) return -1;
  // The executable path is quoted, so a path with spaces stays one argument ahead of args.
  std::wstring line = L"\"" + std::wstring(exe) + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

std::string unique_name(const std::string& stem) {
  return stem + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetTickCount64());
}

} // namespace vl::test

namespace {

int set_credential(const char* service, const char* user, const char* value) {
  vl::CredmanStore store;
  auto entry = store.open(service, user);
  // Exit 3 covers both a failed open and a failed set; 0 only when both succeed.
  return entry && (*entry)->set(value) ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], vl::test::kSetCredential) == 0)
    return set_credential(argv[2], argv[3], argv[4]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
