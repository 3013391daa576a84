#include "tools/cli_platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/windows/credman/credman_store.h"
#include "platform/windows/credman/dpapi_seal.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/winhttp/winhttp_transport.h"

namespace vl::cli {

namespace {

bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

} // namespace

std::vector<std::string> prepare_process(int argc, char** argv) {
  // Text mode would turn a draft's "\r\n" into "\n" on the way in and back on the way out.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Our output is UTF-8; a console shows it as such only in that code page.
  if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) SetConsoleOutputCP(CP_UTF8);
  // argv is in the ANSI code page, which cannot hold every name: the wide command line can.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(win::to_utf8_lossy(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return args;
}

std::unique_ptr<CredentialStore> credential_store() { return std::make_unique<CredmanStore>(); }

const KeyFileSeal& key_file_seal() { return dpapi_seal(); }

Result<std::shared_ptr<HttpTransport>> http_transport() {
  auto winhttp = win::WinHttpTransport::create();
  if (!winhttp) return winhttp.error();
  return std::shared_ptr<HttpTransport>(std::move(*winhttp));
}

} // namespace vl::cli
