#pragma once
// One Veltrik per user session: a named mutex marks the first start, whose message-only
// window takes later starts' requests (WM_COPYDATA with the action's name).
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/shell_ports.h"

namespace vl::win32 {

class Win32InstanceChannel final : public InstanceChannel {
public:
  // `name` names the mutex and the window class; the application identifier by default.
  explicit Win32InstanceChannel(std::string name = {});
  ~Win32InstanceChannel() override;
  Win32InstanceChannel(const Win32InstanceChannel&) = delete;
  Win32InstanceChannel& operator=(const Win32InstanceChannel&) = delete;

  // On the UI thread: the first start's window is made here and served by its loop.
  Role claim(LaunchRequest request) override;
  void serve(std::function<void(LaunchRequest)> handler) override;

private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  bool make_window();
  bool forward(LaunchRequest request);
  void deliver(LaunchRequest request);

  std::wstring mutex_name_;
  std::wstring class_name_;
  HANDLE mutex_ = nullptr;
  HWND hwnd_ = nullptr;
  std::function<void(LaunchRequest)> handler_;
  std::vector<LaunchRequest> early_;
};

// The request an action name stands for ("enhance", "quit"; anything else: the settings).
LaunchRequest request_of_action(const std::string& action);

} // namespace vl::win32
