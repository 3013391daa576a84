#pragma once
// The two page windows on WebView2: pages served from the embedded assets on a private
// origin, the command bridge over web messages, events broadcast to both pages.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ports.h"
#include "core/command_router.h"
#include "core/run_replay.h"
#include "core/shell_ports.h"
#include "platform/windows/webview2/com_handler.h"
#include "platform/windows/webview2/runtime_loader.h"
#include "platform/windows/webview2/webview2_api.h"

namespace vl::wv2 {

// The pages' origin: https, so they are a secure context; .invalid, so nothing outside answers.
inline constexpr std::string_view kPageOrigin = "https://app.veltrik.invalid";

class WebView2PageHost final : public PageHost {
public:
  // Loads the runtime's DLL and asks for its environment; the pages come once it is up.
  static Result<std::unique_ptr<WebView2PageHost>> start(MainThread& main, const RuntimeChoice& runtime,
                                                         const std::wstring& user_data_folder);
  ~WebView2PageHost() override;
  WebView2PageHost(const WebView2PageHost&) = delete;
  WebView2PageHost& operator=(const WebView2PageHost&) = delete;

  void set_router(const CommandRouter* router) override { router_ = router; }
  void set_busy_check(std::function<bool()> busy) override { busy_ = std::move(busy); }
  // Creates both windows hidden; their pages load as soon as the runtime is up. UI thread.
  void create_windows() override;
  // The pages stay loaded for the program's life: nothing to prepare.
  void prepare(WindowLabel) override {}
  // Any thread; delivered on the UI thread to both pages (held until a page is ready).
  void emit(std::string_view name, const nlohmann::json& payload) override;

  // Shows the settings window, to the front with the focus.
  bool present_settings();
  // Shows the pill without activating it, without moving or resizing it.
  bool show_overlay();
  bool hide(WindowLabel label);
  HWND window(WindowLabel label) const;
  bool page_ready(WindowLabel label) const;
  // Where https links of the pages go; the default browser unless a test says otherwise.
  void set_browser_opener(std::function<void(const std::string& uri)> open) { open_in_browser_ = std::move(open); }
  // The runtime's failure after start, once known: the program goes on without pages.
  const std::optional<Error>& failure() const { return failure_; }

  struct View;

private:
  WebView2PageHost(MainThread& main, RuntimeLibrary library);
  void environment_ready(Result<Com<ICoreWebView2Environment>> env);
  void create_controller(const std::shared_ptr<View>& v);
  Status attach(View& v, ICoreWebView2Controller* controller);
  HRESULT on_resource(View& v, ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_navigation(View& v, ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_message(const std::shared_ptr<View>& v, ICoreWebView2WebMessageReceivedEventArgs* args);
  void answer_window_op(View& v, const std::string& op, const Json& args, const Reply& reply);
  void mark_ready(View& v);
  void post_json(View& v, const std::string& json);
  void fail(Error error);
  View* view_of(WindowLabel label) const;

  friend struct PageWindowProc;
  MainThread& main_;
  RuntimeLibrary library_;
  Com<ICoreWebView2Environment> env_;
  const CommandRouter* router_ = nullptr;
  std::function<bool()> busy_;
  std::shared_ptr<View> settings_;
  std::shared_ptr<View> progress_;
  RunReplay replay_;
  std::optional<Error> failure_;
  std::string origin_{kPageOrigin};
  std::function<void(const std::string&)> open_in_browser_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for work posted from elsewhere
};

} // namespace vl::wv2
