#pragma once
// What every page of the program gets from WebKit: one web context with the asset scheme and
// our own data folders, locked-down settings, the start scripts, and navigation kept to the
// program's own pages.
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace vl::linux_shell {

// The bridge's message handlers the start scripts post to.
inline constexpr const char* kBridgeHandler = "veltrik";
inline constexpr const char* kReadyHandler = "veltrikReady";

// A fresh context: the asset scheme, data kept under our own folders, small caches.
WebKitWebContext* new_web_context(bool inspectable);

// Settings for one page; the overlay's page keeps its timers while hidden.
WebKitSettings* new_page_settings(bool inspectable, bool overlay);

// A content manager with both bridge handlers registered and the start scripts added
// (ours first, then `extra`).
WebKitUserContentManager* new_page_content(const std::vector<std::string>& extra);

// Navigation stays on the program's pages (others open in the browser); no context menu
// unless inspectable.
void guard_page(WebKitWebView* web, bool inspectable);

// Whether the view shows one of the program's own pages (messages from others are refused).
bool shows_own_page(WebKitWebView* web);

} // namespace vl::linux_shell
