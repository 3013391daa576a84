/*
 * Loads the WebView2 client DLL picked by the locator, finds its environment-creating export, and
 * starts environment creation with a completion callback. RuntimeLibrary::load returns a library
 * holding the module handle, the export pointer and the runtime type. create_environment wraps the
 * caller's callback in a COM completion handler and passes it to that export. The library owns the
 * module handle: a move hands it to the target, and destruction frees it. The export pointer is
 * therefore only usable while its library lives.
 */
#include "platform/windows/webview2/runtime_loader.h"

#include <shlobj.h>

#include "common/config.h"
#include "platform/windows/wide_text.h"

namespace vl::wv2 {

namespace {
std::string hresult_text(HRESULT hr) {
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = win::system_message(static_cast<DWORD>(hr));
  // With no system text only the hex code is returned; for example, hr 0x1 gives "0x00000001".
  // Otherwise the result is the message followed by the code in parentheses.
  return text.empty() ? std::string(hex) : text + " (" + hex + ")";
}
} // namespace

Result<std::wstring> default_user_data_folder() {
  PWSTR base = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(hr)) {
    // Freed even on failure because the call may still set base, and CoTaskMemFree accepts null.
    CoTaskMemFree(base);
    return Error("Local application data folder unavailable: " + hresult_text(hr));
  }
  std::wstring folder = std::wstring(base) + L"\\" + win::to_wide(kAppId) + L"\\WebView2";
  CoTaskMemFree(base);
  return folder;
}

Result<RuntimeLibrary> RuntimeLibrary::load(const RuntimeChoice& choice) {
  RuntimeLibrary lib;
  lib.dll_ = win::to_utf8_lossy(choice.client_dll);
  lib.runtime_type_ = choice.runtime_type;
  lib.module_ = LoadLibraryExW(choice.client_dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Failure to load is reported with the Win32 error text, read right away before any other call
  // can overwrite GetLastError.
  if (!lib.module_) return Error("Could not load " + lib.dll_ + ": " + win::error_text(GetLastError()));
  lib.create_ = reinterpret_cast<CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(lib.module_, kCreateEnvironmentExport)));
  if (!lib.create_) return Error(lib.dll_ + " has no " + kCreateEnvironmentExport);
  return lib;
}

RuntimeLibrary::RuntimeLibrary(RuntimeLibrary&& o) noexcept { *this = std::move(o); }

RuntimeLibrary& RuntimeLibrary::operator=(RuntimeLibrary&& o) noexcept {
  if (this != &o) {
    if (module_) FreeLibrary(module_);
    // exchange nulls the source's handle, so the source's destructor cannot free the module this
    // object now owns.
    module_ = std::exchange(o.module_, nullptr);
    create_ = std::exchange(o.create_, nullptr);
    runtime_type_ = o.runtime_type_;
    dll_ = std::move(o.dll_);
  }
  return *this;
}

RuntimeLibrary::~RuntimeLibrary() {
  if (module_) FreeLibrary(module_);
}

Status RuntimeLibrary::create_environment(const std::wstring& user_data_folder, EnvironmentDone done) const {
  if (!create_) return Error("No WebView2 Runtime loaded");
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [done = std::move(done)](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
        if (FAILED(hr) || !env) {
          // A success code that arrives with a null environment is reported as E_POINTER, so the
          // message always carries a failure code.
          done(Error("The WebView2 Runtime could not start: " + hresult_text(FAILED(hr) ? hr : E_POINTER)));
          // S_OK goes back to the runtime even when creation failed; the failure reaches the
          // caller only through done.
          return S_OK;
        }
        env->AddRef();
        done(Com<ICoreWebView2Environment>(env));
        return S_OK;
      });
  const HRESULT hr = create_(true, runtime_type_, user_data_folder.c_str(), nullptr, handler.get());
  if (FAILED(hr)) return Error(dll_ + ": " + kCreateEnvironmentExport + " failed: " + hresult_text(hr));
  return Status::success();
}

} // namespace vl::wv2
