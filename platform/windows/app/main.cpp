// Veltrik: the tray program on Windows. A windowed program: its diagnostic lines reach the
// console it was started from, or a redirection. The program lives in program.cpp.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/shell.h"
#include "platform/windows/app/console.h"
#include "platform/windows/app/program.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32/win32_instance.h"

namespace {

// The arguments as UTF-8, whatever the code page: the wide command line is the original.
std::vector<std::string> utf8_arguments() {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return args;
  for (int i = 1; i < argc; ++i) args.push_back(vl::win::to_utf8_lossy(argv[i], wcslen(argv[i])));
  LocalFree(argv);
  return args;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace vl;
  win::attach_parent_console();
  auto request = parse_command_line(utf8_arguments());
  if (auto code = answer_by_itself(request)) return *code;
  // The channel's window belongs to this thread, which becomes the UI thread.
  win32::Win32InstanceChannel instance;
  if (auto code = claim_instance(&instance, *request)) return *code;
  return win::run_program(*request, &instance);
}
