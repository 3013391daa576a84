// A WebView2 runtime of our own for tests: it exports the client DLL's creation function,
// answers asynchronously through a message-only window as the real runtime does, records
// every call and lets the test act as the page.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/windows/webview2/webview2_api.h"
#include "tests/windows/webview2/fake_runtime.h"

using namespace vl::wv2;

namespace {

// Guards g_log and g_log_copy for record and fake_log.
std::mutex g_mutex;
std::string g_log;
// fake_log returns a pointer into this copy. The text stays fixed while record keeps appending to
// g_log, until the next fake_log call.
std::string g_log_copy;
// Counts live fake objects plus host references held through hold. Zero means every fake object
// was destroyed and every held host reference was let go.
std::atomic<int> g_live{0};
// Created on first use by later(). Posted tasks run on the thread that created it, because a
// window's messages are dispatched on its own thread.
HWND g_poster = nullptr;

// Converts to UTF-8. A null pointer reads "(null)" so the log shows a missing argument. The
// measuring call counts the terminator, so n-1 is the text length; an empty or failed conversion
// gives "".
std::string narrow(const wchar_t* w) {
  if (!w) return "(null)";
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// The length is passed explicitly, so no terminator is counted and n is the exact character count;
// an empty string gives an empty result.
std::wstring widen(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// VL_FAKE_WEBVIEW2_LOG: the record also goes to this file, for a test outside the process.
void record(const std::string& line) {
  std::lock_guard lock(g_mutex);
  g_log += line + "\n";
  // The file is reopened in append mode for each line, so a reader in another process sees each
  // line as soon as it is written.
  if (const char* path = std::getenv("VL_FAKE_WEBVIEW2_LOG")) {
    if (FILE* f = std::fopen(path, "ab")) {
      std::fputs((line + "\n").c_str(), f);
      std::fclose(f);
    }
  }
}

// VL_FAKE_WEBVIEW2_PAGES: the fake plays the pages' part as their scripts would: each page
// loads and says it is ready, and the progress page shows itself next to the cursor when a
// run starts and hides when it ends.
bool plays_pages() { return std::getenv("VL_FAKE_WEBVIEW2_PAGES") != nullptr; }

// Allocated with CoTaskMemAlloc because a COM string out-parameter is freed by its caller with
// CoTaskMemFree.
LPWSTR co_string(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  wcscpy(out, s.c_str());
  return out;
}

// Each WM_APP carries, in lParam, a heap std::function that this window owns. It is run once and
// then deleted here.
LRESULT CALLBACK poster_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP) {
    auto* task = reinterpret_cast<std::function<void()>*>(lp);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Completions come later, on the thread that asked, like the real runtime's.
void later(std::function<void()> task) {
  // The class is registered once, with the instance handle of the module named
  // EmbeddedBrowserWebView.dll. HWND_MESSAGE makes a message-only window that is never shown.
  if (!g_poster) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = poster_proc;
    wc.hInstance = GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
    wc.lpszClassName = L"FakeWebView2Poster";
    RegisterClassW(&wc);
    g_poster = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  // The task moves to the heap, and its ownership passes with the message to poster_proc.
  PostMessageW(g_poster, WM_APP, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// A held reference to one of the host's objects, counted as live until released.
template <class T> void hold(T*& slot, T* p) {
  if (slot) {
    slot->Release();
    --g_live;
  }
  slot = p;
  if (p) {
    p->AddRef();
    ++g_live;
  }
}

// Reference counting shared by every fake COM class. The count starts at 1 for the creator, and
// the object deletes itself when it reaches zero; construction and destruction move g_live.
template <class... Ifaces> class Object : public Ifaces... {
public:
  Object() { ++g_live; }
  virtual ~Object() { --g_live; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }

protected:
  std::atomic<ULONG> refs_{1};
};

// Stubs a method the host is not expected to call. The call is logged as "unexpected <name>" so a
// test can look for it, and E_NOTIMPL is returned.
#define VL_FAKE_UNUSED(name, ...)                                                                                      \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override {                                                               \
    record(std::string("unexpected ") + #name);                                                                        \
    return E_NOTIMPL;                                                                                                  \
  }

// Answers IUnknown and the listed IIDs with the primary interface pointer and a new reference.
// Anything else gets E_NOINTERFACE and a null out pointer.
#define VL_FAKE_QI(primary, ...)                                                                                       \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {                                          \
    for (const IID* known : {&IID_IUnknown, __VA_ARGS__})                                                              \
      if (IsEqualIID(iid, *known)) {                                                                                   \
        *out = static_cast<primary*>(this);                                                                            \
        AddRef();                                                                                                      \
        return S_OK;                                                                                                   \
      }                                                                                                                \
    *out = nullptr;                                                                                                    \
    return E_NOINTERFACE;                                                                                              \
  }

// Made by the environment's CreateWebResourceResponse. It keeps the content stream so page_request
// can read back what the host answered.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
  VL_FAKE_QI(ICoreWebView2WebResourceResponse, &ICoreWebView2WebResourceResponse::kIid)
  Response(IStream* content, int status, std::string headers) : status_(status), headers_(std::move(headers)) {
    hold(content_, content);
  }
  ~Response() override { hold<IStream>(content_, nullptr); }
  // Rewinds the stream, then reads it in 4096-byte chunks until a read fails or returns nothing. A
  // response without content gives an empty body.
  std::string body() const {
    std::string out;
    if (!content_) return out;
    LARGE_INTEGER zero{};
    content_->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(content_->Read(buf, sizeof buf, &got)) && got) out.append(buf, got);
    return out;
  }
  int status_;
  std::string headers_;

private:
  IStream* content_ = nullptr;
};

class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
  VL_FAKE_QI(ICoreWebView2WebResourceRequest, &ICoreWebView2WebResourceRequest::kIid)
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  std::wstring uri_;
};

// Owns its Request and whatever response the host puts. put_Response adds a reference to the new
// response before releasing the old one, so putting the same response twice keeps it alive.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
  VL_FAKE_QI(ICoreWebView2WebResourceRequestedEventArgs, &ICoreWebView2WebResourceRequestedEventArgs::kIid)
  explicit ResourceArgs(std::wstring uri) : request_(new Request(std::move(uri))) {}
  ~ResourceArgs() override {
    request_->Release();
    if (response_) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  VL_FAKE_UNUSED(get_Response, ICoreWebView2WebResourceResponse**)
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (response) response->AddRef();
    if (response_) response_->Release();
    // The cast relies on the response having been made by this fake's environment.
    response_ = static_cast<Response*>(response);
    return S_OK;
  }
  Request* request_;
  Response* response_ = nullptr;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
  VL_FAKE_QI(ICoreWebView2WebMessageReceivedEventArgs, &ICoreWebView2WebMessageReceivedEventArgs::kIid)
  MessageArgs(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_string(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = co_string(json_);
    return S_OK;
  }
  std::wstring source_, json_;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
  VL_FAKE_QI(ICoreWebView2NavigationStartingEventArgs, &ICoreWebView2NavigationStartingEventArgs::kIid)
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  VL_FAKE_UNUSED(get_IsUserInitiated, BOOL*)
  VL_FAKE_UNUSED(get_IsRedirected, BOOL*)
  VL_FAKE_UNUSED(get_RequestHeaders, IUnknown**)
  VL_FAKE_UNUSED(get_Cancel, BOOL*)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    // page_navigate reads this value back to log whether the host cancelled.
    cancel_ = cancel;
    return S_OK;
  }
  std::wstring uri_;
  BOOL cancel_ = FALSE;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
  VL_FAKE_QI(ICoreWebView2NewWindowRequestedEventArgs, &ICoreWebView2NewWindowRequestedEventArgs::kIid)
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_string(uri_);
    return S_OK;
  }
  VL_FAKE_UNUSED(put_NewWindow, ICoreWebView2*)
  VL_FAKE_UNUSED(get_NewWindow, ICoreWebView2**)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    // page_new_window reads this value back to log whether the host handled the request.
    handled_ = handled;
    return S_OK;
  }
  std::wstring uri_;
  BOOL handled_ = FALSE;
};

// Records what the host turns off; reads and the rest are not called.
class Settings final : public Object<ICoreWebView2Settings> {
public:
  VL_FAKE_QI(ICoreWebView2Settings, &ICoreWebView2Settings::kIid)
  explicit Settings(std::string view) : view_(std::move(view)) {}
  VL_FAKE_UNUSED(get_IsScriptEnabled, BOOL*)
  VL_FAKE_UNUSED(put_IsScriptEnabled, BOOL)
  VL_FAKE_UNUSED(get_IsWebMessageEnabled, BOOL*)
  VL_FAKE_UNUSED(put_IsWebMessageEnabled, BOOL)
  VL_FAKE_UNUSED(get_AreDefaultScriptDialogsEnabled, BOOL*)
  VL_FAKE_UNUSED(put_AreDefaultScriptDialogsEnabled, BOOL)
  VL_FAKE_UNUSED(get_IsStatusBarEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) override { return put("IsStatusBarEnabled", on); }
  VL_FAKE_UNUSED(get_AreDevToolsEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return put("AreDevToolsEnabled", on); }
  VL_FAKE_UNUSED(get_AreDefaultContextMenusEnabled, BOOL*)
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) override {
    return put("AreDefaultContextMenusEnabled", on);
  }

private:
  HRESULT put(const char* name, BOOL on) {
    // A record reads, for example, "view0 settings AreDevToolsEnabled off".
    record(view_ + " settings " + name + (on ? " on" : " off"));
    return S_OK;
  }
  std::string view_;
};

class Environment;

// One view exists for each CreateCoreWebView2Controller call, indexed in creation order. It holds
// one handler per event kind, and a second add replaces the first. The page_* methods act as the
// page by invoking those handlers.
class WebView final : public Object<ICoreWebView2> {
public:
  VL_FAKE_QI(ICoreWebView2, &ICoreWebView2::kIid)
  WebView(int index, Environment* env) : index_(index), env_(env) {}
  ~WebView() override { drop_handlers(); }
  // Clears each slot through hold so g_live falls. Called on destruction and by Controller::Close.
  void drop_handlers() {
    hold<ICoreWebView2WebMessageReceivedEventHandler>(messages_, nullptr);
    hold<ICoreWebView2WebResourceRequestedEventHandler>(resources_, nullptr);
    hold<ICoreWebView2NavigationStartingEventHandler>(navigations_, nullptr);
    hold<ICoreWebView2NewWindowRequestedEventHandler>(new_windows_, nullptr);
  }
  void log(const std::string& what) { record("view" + std::to_string(index_) + " " + what); }

  // Each call makes a fresh Settings, handed over with its initial reference.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = new Settings("view" + std::to_string(index_));
    return S_OK;
  }
  VL_FAKE_UNUSED(get_Source, LPWSTR*)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    log("Navigate " + narrow(uri));
    uri_ = uri;
    // When pages are played, the navigated document is first fetched through the resource handler
    // and then posts that it is ready. AddRef keeps the view alive until the posted task has run
    // and released it.
    if (plays_pages()) {
      AddRef();
      later([this] {
        page_request(uri_.c_str());
        page_post(uri_.c_str(), L"{\"ready\":true}");
        Release();
      });
    }
    return S_OK;
  }
  VL_FAKE_UNUSED(NavigateToString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    log("add_NavigationStarting");
    hold(navigations_, handler);
    // Each event kind has its own fixed token: messages 1, resources 2, navigation 3, new window
    // 4. The log of a remove therefore shows which token the host handed back.
    token->value = 3;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    log("remove_NavigationStarting " + std::to_string(token.value));
    hold<ICoreWebView2NavigationStartingEventHandler>(navigations_, nullptr);
    return S_OK;
  }
  VL_FAKE_UNUSED(add_ContentLoading, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_ContentLoading, EventRegistrationToken)
  VL_FAKE_UNUSED(add_SourceChanged, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_SourceChanged, EventRegistrationToken)
  VL_FAKE_UNUSED(add_HistoryChanged, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_HistoryChanged, EventRegistrationToken)
  VL_FAKE_UNUSED(add_NavigationCompleted, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_NavigationCompleted, EventRegistrationToken)
  VL_FAKE_UNUSED(add_FrameNavigationStarting, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_FrameNavigationStarting, EventRegistrationToken)
  VL_FAKE_UNUSED(add_FrameNavigationCompleted, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_FrameNavigationCompleted, EventRegistrationToken)
  VL_FAKE_UNUSED(add_ScriptDialogOpening, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_ScriptDialogOpening, EventRegistrationToken)
  VL_FAKE_UNUSED(add_PermissionRequested, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_PermissionRequested, EventRegistrationToken)
  VL_FAKE_UNUSED(add_ProcessFailed, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_ProcessFailed, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown*) override {
    // Only the script's length, and whether it defines window.__veltrikPost, are logged, not its
    // text.
    const std::string text = narrow(script);
    log("AddScriptToExecuteOnDocumentCreated " + std::to_string(text.size()) +
        (text.find("window.__veltrikPost") != std::string::npos ? " defines __veltrikPost" : ""));
    return S_OK;
  }
  VL_FAKE_UNUSED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  VL_FAKE_UNUSED(ExecuteScript, LPCWSTR, IUnknown*)
  VL_FAKE_UNUSED(CapturePreview, int, IStream*, IUnknown*)
  VL_FAKE_UNUSED(Reload)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    log("PostWebMessageAsJson " + narrow(json));
    // Only view 1, the second view created, plays the progress page.
    if (plays_pages() && index_ == 1) play_progress_page(nlohmann::json::parse(narrow(json), nullptr, false));
    return S_OK;
  }
  VL_FAKE_UNUSED(PostWebMessageAsString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    log("add_WebMessageReceived");
    hold(messages_, handler);
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    log("remove_WebMessageReceived " + std::to_string(token.value));
    hold<ICoreWebView2WebMessageReceivedEventHandler>(messages_, nullptr);
    return S_OK;
  }
  VL_FAKE_UNUSED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR, IUnknown*)
  VL_FAKE_UNUSED(get_BrowserProcessId, UINT32*)
  VL_FAKE_UNUSED(get_CanGoBack, BOOL*)
  VL_FAKE_UNUSED(get_CanGoForward, BOOL*)
  VL_FAKE_UNUSED(GoBack)
  VL_FAKE_UNUSED(GoForward)
  VL_FAKE_UNUSED(GetDevToolsProtocolEventReceiver, LPCWSTR, IUnknown**)
  VL_FAKE_UNUSED(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    log("add_NewWindowRequested");
    hold(new_windows_, handler);
    token->value = 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    log("remove_NewWindowRequested " + std::to_string(token.value));
    hold<ICoreWebView2NewWindowRequestedEventHandler>(new_windows_, nullptr);
    return S_OK;
  }
  VL_FAKE_UNUSED(add_DocumentTitleChanged, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_DocumentTitleChanged, EventRegistrationToken)
  VL_FAKE_UNUSED(get_DocumentTitle, LPWSTR*)
  VL_FAKE_UNUSED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  VL_FAKE_UNUSED(RemoveHostObjectFromScript, LPCWSTR)
  VL_FAKE_UNUSED(OpenDevToolsWindow)
  VL_FAKE_UNUSED(add_ContainsFullScreenElementChanged, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  VL_FAKE_UNUSED(get_ContainsFullScreenElement, BOOL*)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    log("add_WebResourceRequested");
    hold(resources_, handler);
    token->value = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    log("remove_WebResourceRequested " + std::to_string(token.value));
    hold<ICoreWebView2WebResourceRequestedEventHandler>(resources_, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    log("AddWebResourceRequestedFilter " + narrow(uri) + " " + std::to_string(context));
    return S_OK;
  }

  // Returns E_FAIL when no message handler is registered. Otherwise the handler is called
  // synchronously, with this view as sender, and the args' reference is dropped afterwards.
  HRESULT page_post(const wchar_t* source, const wchar_t* json) {
    if (!messages_) return E_FAIL;
    auto* args = new MessageArgs(source, json);
    const HRESULT hr = messages_->Invoke(this, args);
    args->Release();
    return hr;
  }
  HRESULT page_request(const wchar_t* uri);
  // What progress.js does with an event or a reply, in short.
  void play_progress_page(const nlohmann::json& msg) {
    // Replies are posted back later, wrapped as id plus the call's JSON as a string. For example,
    // send(1003, invoke("show_progress_overlay")) posts
    // {"id":1003,"text":"{\"args\":{},\"cmd\":\"show_progress_overlay\",\"kind\":\"invoke\"}"}.
    auto send = [this](int id, const nlohmann::json& call) {
      const std::wstring text = widen(nlohmann::json{{"id", id}, {"text", call.dump()}}.dump());
      AddRef();
      later([this, text] {
        page_post(uri_.c_str(), text.c_str());
        Release();
      });
    };
    auto invoke = [](const char* cmd) {
      return nlohmann::json{{"kind", "invoke"}, {"cmd", cmd}, {"args", nlohmann::json::object()}};
    };
    // An enhance run's start asks for the cursor bounds (call 1001). Done, copied or failed hides
    // the overlay (call 1004).
    const std::string event = msg.value("event", "");
    if (event == "enhance:started") send(1001, invoke("get_cursor_screen_bounds"));
    if (event == "enhance:done" || event == "enhance:copied" || event == "enhance:failed")
      send(1004, invoke("hide_progress_overlay"));
    // A successful reply to call 1001 carries the bounds as a JSON string. The overlay is placed
    // 16 px right of and below the cursor, so a cursor at (400, 300) gives (416, 316), and then it
    // is shown.
    if (msg.value("id", 0) == 1001 && msg.value("ok", false)) {
      const auto bounds = nlohmann::json::parse(msg.value("json", "null"), nullptr, false);
      // Anything other than an object stops here, and the overlay is neither moved nor shown.
      if (!bounds.is_object()) return;
      const nlohmann::json at = {{"x", bounds.value("cursor_x", 0.0) + 16}, {"y", bounds.value("cursor_y", 0.0) + 16}};
      send(1002, nlohmann::json{{"kind", "window"}, {"op", "set_position"}, {"args", at}});
      send(1003, invoke("show_progress_overlay"));
    }
  }
  HRESULT page_navigate(const wchar_t* uri);
  HRESULT page_new_window(const wchar_t* uri);

private:
  int index_;
  Environment* env_;
  std::wstring uri_; // the page's document
  // Each slot holds one handler reference, taken through hold.
  ICoreWebView2WebMessageReceivedEventHandler* messages_ = nullptr;
  ICoreWebView2WebResourceRequestedEventHandler* resources_ = nullptr;
  ICoreWebView2NavigationStartingEventHandler* navigations_ = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* new_windows_ = nullptr;
};

std::vector<WebView*> g_views; // in creation order; entries stay (dangling after release, never used then)
// The parent window of each view by index, for fake_parent.
std::vector<HWND> g_parents;

// Handed to the host's creation handler. It takes over the WebView's initial reference from the
// environment and releases it on destruction.
class Controller final : public Object<ICoreWebView2Controller2> {
public:
  // Answers both the Controller and Controller2 IIDs with the same pointer.
  VL_FAKE_QI(ICoreWebView2Controller2, &ICoreWebView2Controller::kIid, &ICoreWebView2Controller2::kIid)
  Controller(int index, WebView* web) : index_(index), web_(web) {}
  ~Controller() override {
    if (web_) web_->Release();
  }
  void log(const std::string& what) { record("view" + std::to_string(index_) + " " + what); }
  VL_FAKE_UNUSED(get_IsVisible, BOOL*)
  VL_FAKE_UNUSED(put_IsVisible, BOOL)
  VL_FAKE_UNUSED(get_Bounds, RECT*)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    // Only the size is logged. A rectangle from (10,20) to (310,220) logs "put_Bounds 300x200".
    log("put_Bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    return S_OK;
  }
  VL_FAKE_UNUSED(get_ZoomFactor, double*)
  VL_FAKE_UNUSED(put_ZoomFactor, double)
  VL_FAKE_UNUSED(add_ZoomFactorChanged, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_ZoomFactorChanged, EventRegistrationToken)
  VL_FAKE_UNUSED(SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
    log("MoveFocus " + std::to_string(reason));
    return S_OK;
  }
  VL_FAKE_UNUSED(add_MoveFocusRequested, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_MoveFocusRequested, EventRegistrationToken)
  VL_FAKE_UNUSED(add_GotFocus, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_GotFocus, EventRegistrationToken)
  VL_FAKE_UNUSED(add_LostFocus, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_LostFocus, EventRegistrationToken)
  VL_FAKE_UNUSED(add_AcceleratorKeyPressed, IUnknown*, EventRegistrationToken*)
  VL_FAKE_UNUSED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  VL_FAKE_UNUSED(get_ParentWindow, HWND*)
  VL_FAKE_UNUSED(put_ParentWindow, HWND)
  VL_FAKE_UNUSED(NotifyParentWindowPositionChanged)
  HRESULT STDMETHODCALLTYPE Close() override {
    log("Close");
    if (web_) web_->drop_handlers(); // a closed view lets go of the host's handlers
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web) override {
    web_->AddRef();
    *web = web_;
    return S_OK;
  }
  // Returns E_NOTIMPL without the "unexpected" record that the stub macro writes.
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    // Only the alpha channel of the colour is logged.
    log("put_DefaultBackgroundColor alpha " + std::to_string(c.A));
    return S_OK;
  }

private:
  int index_;
  WebView* web_;
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
  VL_FAKE_QI(ICoreWebView2Environment, &ICoreWebView2Environment::kIid)
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The new view's index is the number of views so far, so the first is view0 and the second
    // view1.
    const int index = static_cast<int>(g_views.size());
    // The log notes whether the parent window was already visible when the view was asked for.
    record("env CreateCoreWebView2Controller view" + std::to_string(index) +
           (IsWindowVisible(parent) ? " visible" : " hidden"));
    auto* web = new WebView(index, this);
    g_views.push_back(web);
    g_parents.push_back(parent);
    // The handler is held through hold, so it stays alive and counted in g_live until the posted
    // completion runs.
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* held = nullptr;
    hold(held, handler);
    // The completion runs later on the poster's thread. The host takes its own reference to the
    // controller inside Invoke, and the fake's initial reference is dropped after it.
    later([held, web, index]() mutable {
      auto* controller = new Controller(index, web);
      held->Invoke(S_OK, controller);
      controller->Release();
      hold<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(held, nullptr);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    // Logs the status and reason. The headers are kept on the Response for page_request to log.
    record("env CreateWebResourceResponse " + std::to_string(status) + " " + narrow(reason));
    *response = new Response(content, status, narrow(headers));
    return S_OK;
  }
};

// Calls the resource handler synchronously, then logs what the host put: status, headers and body
// as three lines, or "response none".
HRESULT WebView::page_request(const wchar_t* uri) {
  if (!resources_) return E_FAIL;
  auto* args = new ResourceArgs(uri);
  const HRESULT hr = resources_->Invoke(this, args);
  if (args->response_) {
    log("response " + std::to_string(args->response_->status_));
    log("headers " + args->response_->headers_);
    log("body " + args->response_->body());
  } else {
    log("response none");
  }
  args->Release();
  return hr;
}

// Calls the navigation handler synchronously and logs whether it set Cancel.
HRESULT WebView::page_navigate(const wchar_t* uri) {
  if (!navigations_) return E_FAIL;
  auto* args = new NavigationArgs(uri);
  const HRESULT hr = navigations_->Invoke(this, args);
  log("navigation " + narrow(uri) + (args->cancel_ ? " cancelled" : " allowed"));
  args->Release();
  return hr;
}

// Calls the new-window handler synchronously and logs whether it set Handled.
HRESULT WebView::page_new_window(const wchar_t* uri) {
  if (!new_windows_) return E_FAIL;
  auto* args = new NewWindowArgs(uri);
  const HRESULT hr = new_windows_->Invoke(this, args);
  log("new-window " + narrow(uri) + (args->handled_ ? " handled" : " unhandled"));
  args->Release();
  return hr;
}

} // namespace

extern "C" {

// The exported creation function. It logs the runtime type, the folder and whether options were
// given, and returns S_OK at once; the environment is delivered later through the held handler.
// The first argument is not read.
__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("CreateWebViewEnvironmentWithOptionsInternal type " + std::to_string(runtime_type) + " folder " +
         narrow(user_data_folder) + (options ? " options" : " no-options"));
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* held = nullptr;
  hold(held, handler);
  later([held]() mutable {
    auto* env = new Environment();
    held->Invoke(S_OK, env);
    env->Release();
    hold<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(held, nullptr);
  });
  return S_OK;
}

// The returned pointer stays valid until the next call, which replaces the copy.
__declspec(dllexport) const char* __cdecl fake_log() {
  std::lock_guard lock(g_mutex);
  g_log_copy = g_log;
  return g_log_copy.c_str();
}

// Zero once every fake object and every held host reference has been released.
__declspec(dllexport) int __cdecl fake_live() { return g_live.load(); }

// Lets the test act as the page of a view, by index in creation order. The index is checked only
// against the number of views ever created.
__declspec(dllexport) HRESULT __cdecl fake_post(int view, const wchar_t* source, const wchar_t* json) {
  if (view < 0 || view >= static_cast<int>(g_views.size())) return E_INVALIDARG;
  return g_views[static_cast<size_t>(view)]->page_post(source, json);
}

__declspec(dllexport) HRESULT __cdecl fake_request(int view, const wchar_t* uri) {
  if (view < 0 || view >= static_cast<int>(g_views.size())) return E_INVALIDARG;
  return g_views[static_cast<size_t>(view)]->page_request(uri);
}

__declspec(dllexport) HRESULT __cdecl fake_navigate(int view, const wchar_t* uri) {
  if (view < 0 || view >= static_cast<int>(g_views.size())) return E_INVALIDARG;
  return g_views[static_cast<size_t>(view)]->page_navigate(uri);
}

__declspec(dllexport) HRESULT __cdecl fake_new_window(int view, const wchar_t* uri) {
  if (view < 0 || view >= static_cast<int>(g_views.size())) return E_INVALIDARG;
  return g_views[static_cast<size_t>(view)]->page_new_window(uri);
}

// nullptr for an index that was never created.
__declspec(dllexport) HWND __cdecl fake_parent(int view) {
  if (view < 0 || view >= static_cast<int>(g_parents.size())) return nullptr;
  return g_parents[static_cast<size_t>(view)];
}

} // extern "C"
