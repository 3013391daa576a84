/*
 * Hosts the settings page and the progress pill on WebView2. `start` enters COM on the UI thread,
 * loads the runtime and asks for an environment asynchronously. `environment_ready` and
 * `create_windows` may come in either order, and whichever comes second creates a controller for
 * each View. The controller's callback runs `attach`, which locks the page down, registers its
 * handlers, serves assets through `on_resource` and navigates. `on_message` takes the page's ready
 * signal and its commands; `emit` broadcasts events on the UI thread, holding them per View until
 * ready. Work that arrives late checks the weak `alive_` and does nothing once the host is gone.
 */
#include "platform/windows/webview2/page_host.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <cstdint>

#include "common/diag.h"
#include "core/bridge_codec.h"
#include "platform/windows/webview2/page_view.h"
#include "platform/windows/wide_text.h"
#include "ui/page_assets.h"
#include "vl_webview2_js.h"

namespace vl::wv2 {

namespace {

// For example, the origin plus "/progress.html" for the pill; every label other than Settings gets
// the pill page.
std::string page_uri(std::string_view origin, WindowLabel label) {
  return std::string(origin) + (label == WindowLabel::Settings ? "/index.html" : "/progress.html");
}

// Takes a string the runtime allocated.
std::string take_string(LPWSTR text) {
  // Invalid UTF-16 is converted lossily rather than failing, and the runtime's memory is freed on
  // every path.
  std::string out = text ? win::to_utf8_lossy(text, wcslen(text)) : std::string();
  CoTaskMemFree(text);
  return out;
}

// "/path" of an app URI, without query or fragment; "/" is the settings page.
std::string asset_path(std::string_view uri, std::string_view origin) {
  // Callers check is_app_uri first, so the URI begins with the origin. For example,
  // "<origin>/app.js?v=2#top" gives "/app.js", and the bare origin gives "/index.html".
  std::string_view rest = uri.substr(origin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest == "/") return "/index.html";
  return std::string(rest);
}

// Every served response, including the 404, carries the CSP, nosniff and no-store headers.
std::wstring response_headers(const char* type) {
  return win::to_wide(std::string("Content-Type: ") + type + "\r\nContent-Security-Policy: " + kContentSecurityPolicy +
                      "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store");
}

void open_with_shell(const std::string& uri) {
  const auto done = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win::to_wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with a value above 32; anything else is only logged.
  if (done <= 32) diag("[webview2] could not open " + uri + " in the browser (" + std::to_string(done) + ")");
}

// Builds {"id", "ok", "json"} on success or {"id", "ok", "error"} on failure. `replace` swaps
// invalid UTF-8 instead of throwing.
std::string reply_json(std::int64_t id, const Result<Json>& result) {
  Json msg = Json::object();
  msg["id"] = id;
  msg["ok"] = result.ok();
  // The value goes as JSON text, so the page gets object members in the order the core wrote them.
  if (result.ok())
    msg["json"] = result.value().dump(-1, ' ', false, Json::error_handler_t::replace);
  else
    msg["error"] = result.error().message();
  return msg.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Result<std::unique_ptr<WebView2PageHost>> WebView2PageHost::start(MainThread& main, const RuntimeChoice& runtime,
                                                                  const std::wstring& user_data_folder) {
  // WebView2 runs its callbacks on a single-threaded apartment: the UI thread's.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // A thread already in a single-threaded apartment gets S_FALSE here, which passes; the
  // destructor's CoUninitialize balances either success.
  if (FAILED(com)) return Error("The UI thread cannot host WebView2: " + win::system_message(static_cast<DWORD>(com)));
  auto library = RuntimeLibrary::load(runtime);
  if (!library.ok()) {
    // No host exists yet to undo COM, so it is undone here.
    CoUninitialize();
    return library.error();
  }
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<WebView2PageHost> host(new WebView2PageHost(main, std::move(library.value())));
  // The completion holds a weak `alive` and a raw `self`: once the destructor resets `alive_`, a
  // late environment is dropped instead of touching a freed host.
  std::weak_ptr<bool> alive = host->alive_;
  WebView2PageHost* self = host.get();
  Status started =
      host->library_.create_environment(user_data_folder, [alive, self](Result<Com<ICoreWebView2Environment>> env) {
        if (alive.lock()) self->environment_ready(std::move(env));
      });
  // Returning the error drops `host`, whose destructor undoes COM and the library.
  if (!started.ok()) return started.error();
  return host;
}

WebView2PageHost::WebView2PageHost(MainThread& main, RuntimeLibrary library)
    : main_(main), library_(std::move(library)), open_in_browser_(open_with_shell) {}

WebView2PageHost::~WebView2PageHost() {
  // Resetting `alive_` first makes every posted job and pending completion give up.
  alive_.reset();
  // For each View, the handlers are unregistered before the web view and controller are released.
  // USERDATA is cleared so page_proc stops seeing the View before DestroyWindow sends its last
  // messages.
  for (View* v : {settings_.get(), progress_.get()}) {
    if (!v) continue;
    if (v->web) {
      v->web->remove_WebMessageReceived(v->message_token);
      v->web->remove_WebResourceRequested(v->resource_token);
      v->web->remove_NavigationStarting(v->navigation_token);
      v->web->remove_NewWindowRequested(v->new_window_token);
    }
    v->web.reset();
    if (v->controller) v->controller->Close();
    v->controller.reset();
    if (v->hwnd) {
      SetWindowLongPtrW(v->hwnd, GWLP_USERDATA, 0);
      DestroyWindow(v->hwnd);
    }
  }
  env_.reset();
  // The library is emptied only after every runtime object is released, and before COM is left.
  library_ = RuntimeLibrary();
  CoUninitialize();
}

void WebView2PageHost::fail(Error error) {
  diag("[webview2] " + error.message());
  // Only the first error is kept for failure(); later ones are only logged.
  if (!failure_) failure_ = std::move(error);
}

void WebView2PageHost::environment_ready(Result<Com<ICoreWebView2Environment>> env) {
  if (!env.ok()) return fail(env.error());
  env_ = std::move(env.value());
  // Views made by create_windows before now get their controllers here; later Views get them in
  // create_windows.
  for (const auto& v : {settings_, progress_})
    if (v) create_controller(v);
}

void WebView2PageHost::create_windows() {
  // Both views are created together, so a second call does nothing.
  if (settings_) return;
  settings_ = std::make_shared<View>();
  progress_ = std::make_shared<View>();
  // View defaults to Settings, so only the pill needs its label set.
  progress_->label = WindowLabel::Progress;
  for (const auto& v : {settings_, progress_}) {
    v->host = this;
    v->hwnd = create_page_window(*v);
    // The failure is recorded and the loop goes on; create_controller skips a View without a
    // window.
    if (!v->hwnd)
      fail(Error("Could not create the " + std::string(label_name(v->label)) +
                 " window: " + win::error_text(GetLastError())));
    if (env_) create_controller(v);
  }
}

void WebView2PageHost::create_controller(const std::shared_ptr<View>& v) {
  // Both environment_ready and create_windows can reach this, so a View that already has a
  // controller is left alone.
  if (!v->hwnd || v->controller) return;
  // The completion holds the View weakly, so it does nothing if the host and its Views are gone.
  std::weak_ptr<View> weak = v;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
        auto view = weak.lock();
        if (!view) return S_OK;
        if (FAILED(hr) || !controller) {
          view->host->fail(Error(std::string("The ") + label_name(view->label) +
                                 " page could not be created: " + win::system_message(static_cast<DWORD>(hr))));
          return S_OK;
        }
        Status attached = view->host->attach(*view, controller);
        if (!attached.ok()) view->host->fail(attached.error());
        return S_OK;
      });
  const HRESULT hr = env_->CreateCoreWebView2Controller(v->hwnd, handler.get());
  if (FAILED(hr)) fail(Error(std::string("The ") + label_name(v->label) + " page could not be created"));
}

namespace {

// The pages are the program's own windows, not a browser: no developer tools, no browser
// context menu, no link status bar over the pill.
void lock_down(ICoreWebView2& web) {
  Com<ICoreWebView2Settings> settings;
  if (FAILED(web.get_Settings(settings.put())) || !settings) return;
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
}

} // namespace

Status WebView2PageHost::attach(View& v, ICoreWebView2Controller* controller) {
  // The callback only lends `controller`, and Com adopts without AddRef, so a reference is taken
  // first.
  controller->AddRef();
  v.controller = Com<ICoreWebView2Controller>(controller);
  if (FAILED(controller->get_CoreWebView2(v.web.put())) || !v.web) return Error("The runtime gave no web view");
  lock_down(*v.web.get());
  fit_web_view(v);
  if (v.label == WindowLabel::Progress) {
    // The pill's corners show what is behind it.
    Com<ICoreWebView2Controller2> c2;
    // When the runtime lacks ICoreWebView2Controller2, the pill keeps its default background;
    // alpha 0 makes the corners see-through.
    if (SUCCEEDED(controller->QueryInterface(ICoreWebView2Controller2::kIid, reinterpret_cast<void**>(c2.put()))))
      c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
  }
  // The resource and navigation handlers hold the raw View; the destructor removes them before the
  // Views are freed.
  View* raw = &v;
  auto resources = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      [this, raw](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return on_resource(*raw, args);
      });
  // attach has only a reference, so the weak pointer comes from the member with the same label. It
  // keeps a late command reply from reaching a freed View.
  std::weak_ptr<View> weak = v.label == WindowLabel::Settings ? settings_ : progress_;
  auto messages = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      [this, weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        auto view = weak.lock();
        return view ? on_message(view, args) : S_OK;
      });
  auto navigations = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [this, raw](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return on_navigation(*raw, args);
      });
  auto new_windows = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return on_new_window(args); });
  // The first failure stops the chain. Tokens already taken are still removed by the destructor.
  // The shim is added before Navigate so it runs in the first document.
  if (FAILED(v.web->add_WebResourceRequested(resources.get(), &v.resource_token)) ||
      FAILED(v.web->add_NavigationStarting(navigations.get(), &v.navigation_token)) ||
      FAILED(v.web->add_NewWindowRequested(new_windows.get(), &v.new_window_token)) ||
      FAILED(v.web->AddWebResourceRequestedFilter(win::to_wide(origin_ + "/*").c_str(),
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)) ||
      FAILED(v.web->add_WebMessageReceived(messages.get(), &v.message_token)) ||
      FAILED(v.web->AddScriptToExecuteOnDocumentCreated(win::to_wide(std::string(webview2_js::post_shim_js)).c_str(),
                                                        nullptr)))
    return Error(std::string("The ") + label_name(v.label) + " page could not be set up");
  if (FAILED(v.web->Navigate(win::to_wide(page_uri(origin_, v.label)).c_str())))
    return Error(std::string("The ") + label_name(v.label) + " page could not be loaded");
  return Status::success();
}

HRESULT WebView2PageHost::on_navigation(View& v, ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) return S_OK;
  const std::string uri = take_string(raw);
  // `false` marks a navigation inside the current view rather than a request for a new window.
  switch (classify_navigation(uri, false, origin_)) {
  case NavigationVerdict::Allow:
    // A new document of ours: its scripts run again, so events wait until it says it is ready;
    // one that starts in the middle of a run catches up with it.
    v.ready = false;
    v.held.clear();
    // Reset before the catch-up, so events left over from the old document never reach the new
    // one.
    if (busy_ && busy_()) v.held = replay_.catch_up();
    break;
  case NavigationVerdict::OpenInBrowser:
    // The page stays where it is; only the browser opens the URI.
    args->put_Cancel(TRUE);
    open_in_browser_(uri);
    break;
  case NavigationVerdict::Ignore: args->put_Cancel(TRUE); break;
  }
  return S_OK;
}

HRESULT WebView2PageHost::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  // The program has two windows and no others: links that ask for one go to the browser.
  args->put_Handled(TRUE);
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Uri(&raw))) return S_OK;
  const std::string uri = take_string(raw);
  // Only links classified as OpenInBrowser act; every other request is dropped silently.
  if (classify_navigation(uri, true, origin_) == NavigationVerdict::OpenInBrowser) open_in_browser_(uri);
  return S_OK;
}

HRESULT WebView2PageHost::on_resource(View&, ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw_uri = nullptr;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw_uri))) return S_OK;
  const std::string uri = take_string(raw_uri);
  if (!is_app_uri(uri, origin_)) return S_OK; // not ours: the runtime goes on as usual
  const std::string path = asset_path(uri, origin_);
  const std::string_view* asset = find_page_asset(path);
  // An unknown path is answered with 404 and a plain-text "Not found" body.
  const std::string_view body = asset ? *asset : std::string_view("Not found");
  Com<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  if (!stream) return S_OK;
  Com<ICoreWebView2WebResourceResponse> response;
  const std::wstring headers = response_headers(asset ? page_mime_type(path) : "text/plain; charset=utf-8");
  if (FAILED(env_->CreateWebResourceResponse(stream.get(), asset ? 200 : 404, asset ? L"OK" : L"Not Found",
                                             headers.c_str(), response.put())))
    return S_OK;
  args->put_Response(response.get());
  return S_OK;
}

HRESULT WebView2PageHost::on_message(const std::shared_ptr<View>& v, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Source(&raw))) return S_OK;
  // The source is checked before the body is read, so pages of any other origin get no answer at
  // all.
  if (!is_app_uri(take_string(raw), origin_)) return S_OK; // another origin: not ours to answer
  raw = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&raw))) return S_OK;
  // Parsing without exceptions yields a discarded value on bad JSON, which is_object then rejects.
  const nlohmann::json msg = nlohmann::json::parse(take_string(raw), nullptr, false);
  if (!msg.is_object()) return S_OK;
  // Any message holding "ready", whatever its value, releases the held events.
  if (msg.contains("ready")) {
    mark_ready(*v);
    return S_OK;
  }
  const auto id = msg.find("id");
  const auto text = msg.find("text");
  // A command must look like {"id": integer, "text": string}; anything else is ignored without a
  // reply.
  if (id == msg.end() || !id->is_number_integer() || text == msg.end() || !text->is_string()) return S_OK;

  std::weak_ptr<View> weak = v;
  const std::int64_t call = id->get<std::int64_t>();
  // An async command may answer after the host is gone: only the dispatch is reached then.
  Reply reply = [this, &main = main_, weak, call, alive = std::weak_ptr<bool>(alive_)](Result<Json> result) {
    auto deliver = [this, weak, call, alive, result = std::move(result)] {
      auto view = weak.lock();
      if (view && alive.lock()) post_json(*view, reply_json(call, result));
    };
    if (main.is_ui_thread())
      deliver();
    else
      main.post(std::move(deliver));
  };
  Result<BridgeMessage> parsed = parse_bridge_message(text->get<std::string>());
  if (!parsed.ok()) {
    // A malformed command is still answered under its id, so the page's pending call ends.
    reply(parsed.error());
    return S_OK;
  }
  // Window operations are answered here and never reach the router.
  if (parsed->kind == BridgeMessage::Kind::Window) {
    answer_window_op(*v, parsed->name, parsed->args, reply);
    return S_OK;
  }
  if (!router_) {
    reply(Error("Command " + parsed->name + " not found"));
    return S_OK;
  }
  // Only exceptions thrown during dispatch become error replies; an async command reports through
  // `reply`.
  try {
    router_->dispatch(parsed->name, parsed->args, reply);
  } catch (const std::exception& e) {
    reply(Error(e.what()));
  }
  return S_OK;
}

void WebView2PageHost::post_json(View& v, const std::string& json) {
  if (v.web) v.web->PostWebMessageAsJson(win::to_wide(json).c_str());
}

void WebView2PageHost::mark_ready(View& v) {
  v.ready = true;
  // The vector is moved out and cleared, so the View starts with an empty queue while the held
  // events are posted.
  auto held = std::move(v.held);
  v.held.clear();
  for (const auto& msg : held) post_json(v, msg);
}

void WebView2PageHost::emit(std::string_view name, const nlohmann::json& payload) {
  // Sent as {"event": name, "payload": payload}; it is serialized on the calling thread.
  nlohmann::json msg = {{"event", name}, {"payload", payload}};
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // `name` is copied into a string because the view may not outlive the posted job.
  main_.post([this, alive = std::weak_ptr<bool>(alive_), name = std::string(name), text = std::move(text)] {
    if (!alive.lock()) return;
    // Recorded even when no page exists, so a page that navigates during a run can replay it.
    replay_.record(name, text);
    for (View* v : {settings_.get(), progress_.get()}) {
      if (!v || !v->web) continue; // a page that starts later catches up (attach)
      if (v->ready)
        post_json(*v, text);
      else
        v->held.push_back(text);
    }
  });
}

WebView2PageHost::View* WebView2PageHost::view_of(WindowLabel label) const {
  return label == WindowLabel::Settings ? settings_.get() : progress_.get();
}

HWND WebView2PageHost::window(WindowLabel label) const {
  View* v = view_of(label);
  return v ? v->hwnd : nullptr;
}

bool WebView2PageHost::page_ready(WindowLabel label) const {
  View* v = view_of(label);
  return v && v->ready;
}

// A minimised window is restored first; SW_SHOW alone would leave it iconic.
bool WebView2PageHost::present_settings() {
  HWND hwnd = window(WindowLabel::Settings);
  if (!hwnd) return false;
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  if (View* v = view_of(WindowLabel::Settings); v && v->controller) v->controller->MoveFocus(0);
  return true;
}

bool WebView2PageHost::show_overlay() {
  HWND hwnd = window(WindowLabel::Progress);
  if (!hwnd) return false;
  // Raises the pill to topmost and shows it without taking the focus from the user's window.
  SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  return true;
}

bool WebView2PageHost::hide(WindowLabel label) {
  HWND hwnd = window(label);
  if (!hwnd) return false;
  ShowWindow(hwnd, SW_HIDE);
  return true;
}

void WebView2PageHost::answer_window_op(View& v, const std::string& op, const Json& args, const Reply& reply) {
  const bool pill = v.label == WindowLabel::Progress;
  // Page numbers are logical pixels; at 144 DPI the scale is 1.5, so a width of 400 becomes 600
  // physical pixels.
  const double scale = window_scale(v.hwnd);
  if (op == "set_size") {
    auto width = window_arg(args, "width");
    auto height = window_arg(args, "height");
    if (!width.ok()) return reply(width.error());
    if (!height.ok()) return reply(height.error());
    // Checked before scaling; fractions are truncated by the cast.
    if (*width < 1 || *height < 1) return reply(Error("Window size must be positive"));
    RECT r{0, 0, static_cast<LONG>(*width * scale), static_cast<LONG>(*height * scale)};
    // Adds the frame for the window's own styles at its DPI, so the requested size is the client
    // area.
    AdjustWindowRectExForDpi(&r, static_cast<DWORD>(GetWindowLongPtrW(v.hwnd, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(v.hwnd, GWL_EXSTYLE)), GetDpiForWindow(v.hwnd));
    SetWindowPos(v.hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return reply(Json(nullptr));
  }
  if (op == "set_position") {
    auto x = window_arg(args, "x");
    auto y = window_arg(args, "y");
    if (!x.ok()) return reply(x.error());
    if (!y.ok()) return reply(y.error());
    move_page_window(v, *x, *y);
    return reply(Json(nullptr));
  }
  if (op == "outer_size") {
    RECT r{};
    GetWindowRect(v.hwnd, &r);
    // The rectangle includes the frame and is not divided by the scale.
    return reply(Json{{"width", r.right - r.left}, {"height", r.bottom - r.top}});
  }
  if (op == "show") {
    if (pill)
      show_overlay();
    else
      present_settings();
    return reply(Json(nullptr));
  }
  if (op == "hide") {
    hide(v.label);
    return reply(Json(nullptr));
  }
  // Every other operation name is answered with an error rather than ignored.
  reply(Error("Unknown window operation: " + op));
}

} // namespace vl::wv2
