#pragma once
// One page window and its web view (private to the page host).
#include <string>
#include <vector>

#include "platform/windows/webview2/page_host.h"

namespace vl::wv2 {

struct WebView2PageHost::View {
  WebView2PageHost* host = nullptr;
  WindowLabel label = WindowLabel::Settings;
  HWND hwnd = nullptr; // lives as long as the host
  Com<ICoreWebView2Controller> controller;
  Com<ICoreWebView2> web;
  EventRegistrationToken message_token{};
  EventRegistrationToken resource_token{};
  EventRegistrationToken navigation_token{};
  EventRegistrationToken new_window_token{};
  bool ready = false;            // the page's scripts have run
  std::vector<std::string> held; // event messages waiting for `ready`
};

// The Win32 side of the page windows (page_windows.cpp).
HWND create_page_window(WebView2PageHost::View& v);
void fit_web_view(WebView2PageHost::View& v);
double window_scale(HWND hwnd);
// Moves the window to logical (x, y) of the cursor's monitor; the pill stays on that monitor.
void move_page_window(WebView2PageHost::View& v, int x, int y);

} // namespace vl::wv2
