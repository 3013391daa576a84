#pragma once
// Loads the chosen runtime's client DLL and asks it for an environment.
#include <windows.h>

#include <functional>
#include <string>

#include "common/error.h"
#include "platform/windows/webview2/com_handler.h"
#include "platform/windows/webview2/runtime_locator.h"
#include "platform/windows/webview2/webview2_api.h"

namespace vl::wv2 {

// %LOCALAPPDATA%\<app id>\WebView2: the pages' storage, ours alone.
Result<std::wstring> default_user_data_folder();

using EnvironmentDone = std::function<void(Result<Com<ICoreWebView2Environment>>)>;

// The client DLL stays loaded as long as this lives; release every object of the runtime first.
class RuntimeLibrary {
public:
  static Result<RuntimeLibrary> load(const RuntimeChoice& choice);
  RuntimeLibrary() = default;
  RuntimeLibrary(RuntimeLibrary&& o) noexcept;
  RuntimeLibrary& operator=(RuntimeLibrary&& o) noexcept;
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;
  ~RuntimeLibrary();

  // `done` runs on this thread's message loop when the runtime answers (not before this returns
  // with success). An error here means it never runs.
  Status create_environment(const std::wstring& user_data_folder, EnvironmentDone done) const;

private:
  HMODULE module_ = nullptr;
  CreateEnvironmentInternal create_ = nullptr;
  int runtime_type_ = 0;
  std::string dll_;
};

} // namespace vl::wv2
