#pragma once
// Until the settings page is hosted on Windows, Settings… shows a native message box that
// says so and names the ways that work now. The box runs on a thread of its own, so the UI
// thread keeps its one loop; a second request brings the open box to the front.
#include <windows.h>

#include <atomic>

namespace vl::win {

inline constexpr const char* kSettingsNoticeTitle = "Veltrik";
inline constexpr const char* kSettingsNotice =
    "The settings window comes with the page host, in a later version of Veltrik for Windows.\n\n"
    "Until then, Veltrik runs with the hosted service, which needs no key. To use your own Anthropic "
    "API key, save it with veltrik-enhance.exe: run\n\n"
    "    veltrik-enhance.exe --save-key\n\n"
    "and type or paste the key on its standard input. veltrik-enhance.exe --forget-key removes it.\n\n"
    "Press Ctrl+Alt+P with text selected in any application to enhance it.";

class SettingsNotice {
public:
  // Shows the box, or brings it to the front when it is already open. UI thread.
  void show();

private:
  static DWORD WINAPI run(void* self);
  std::atomic<DWORD> thread_{0}; // the box's thread while it is open
};

} // namespace vl::win
