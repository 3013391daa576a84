#pragma once
// Without the WebView2 Runtime, Settings… shows a native message box that says what is
// missing, where it comes from, and the ways that work without it. The box runs on a thread of its own, so the UI
// thread keeps its one loop; a second request brings the open box to the front.
#include <windows.h>

#include <atomic>

namespace vl::win {

inline constexpr const char* kSettingsNoticeTitle = "Veltrik";
// After the text that names the runtime (missing_runtime_message).
inline constexpr const char* kSettingsNotice =
    "Without it, Veltrik runs with the hosted service, which needs no key. To use your own Anthropic "
    "API key, save it with veltrik-enhance.exe: run\n\n"
    "    veltrik-enhance.exe --save-key\n\n"
    "and type or paste the key on its standard input. veltrik-enhance.exe --forget-key removes it.\n\n"
    "Select text in any application and press the hotkey (Ctrl+Alt+P unless you chose another) to enhance it.";

class SettingsNotice {
public:
  // Shows the box, or brings it to the front when it is already open. UI thread.
  void show();

private:
  static DWORD WINAPI run(void* self);
  std::atomic<DWORD> thread_{0}; // the box's thread while it is open
};

} // namespace vl::win
