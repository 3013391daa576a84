// The WebView2 page host end to end against the fake runtime, found as an installed runtime
// through the per-user EBWebView value; the test plays both pages through the fake.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/command_router.h"
#include "platform/windows/webview2/installed_pages.h"
#include "platform/windows/webview2/page_host.h"
#include "platform/windows/webview2/runtime_locator.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/win32/win32_main_thread.h"
#include "tests/windows/webview2/fake_runtime.h"
#include "ui/page_assets.h"

using namespace vl;
using namespace vl::wv2;

namespace {

// Runs each spawned task on its own std::thread and joins them all when destroyed. Any reply an
// async command handler sends from such a thread therefore finishes before the runner goes away.
class ThreadTasks final : public TaskRunner {
public:
  ~ThreadTasks() override {
    // Joining blocks until every spawned task has returned; destroying a std::thread that is still
    // joinable would call std::terminate.
    for (auto& t : threads_) t.join();
  }
  void spawn(std::function<void()> task) override { threads_.emplace_back(std::move(task)); }

private:
  std::vector<std::thread> threads_;
};

// Cuts the executable's path at its last backslash, so C:\build\tests\t.exe gives C:\build\tests.
// The result is capped at MAX_PATH characters, and n is the count actually written.
std::wstring exe_folder() {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring path(buf, n);
  return path.substr(0, path.find_last_of(L'\\'));
}

// The per-user EBWebView value names the fake for this test only; the prefix is left as found.
class RegisteredFake {
public:
  // Creates or opens the client-state key with set-value rights only, then writes the folder as
  // REG_SZ. The byte size counts the terminating null, so a 10-character folder is stored as 22
  // bytes. No return code is checked.
  explicit RegisteredFake(const std::wstring& folder) {
    RegCreateKeyExW(HKEY_CURRENT_USER, RuntimeKeys::kClientStateKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_,
                    nullptr);
    RegSetValueExW(key_, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  }
  // Removes only the value the constructor wrote; the key and any other values under it stay.
  ~RegisteredFake() {
    RegDeleteValueW(key_, L"EBWebView");
    RegCloseKey(key_);
  }

private:
  HKEY key_ = nullptr;
};

// Dispatches this thread's messages until done() holds, and gives up after 20 seconds. Each wait
// lasts at most 100 ms or until input arrives, so done() is rechecked often.
bool pump_until(const std::function<bool()>& done) {
  const ULONGLONG give_up = GetTickCount64() + 20000;
  while (!done()) {
    // The deadline is checked before each wait, and done() is tested before the first wait. A
    // timeout returns false, which the callers' ASSERTs report together with the log.
    if (GetTickCount64() > give_up) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// The fake's page-side exports resolved at runtime; navigate and new_window share one signature
// but are different exports.
struct Fake {
  FakeLogFn log;
  FakeLiveFn live;
  FakePostFn post;
  FakeRequestFn request;
  FakeParentFn parent;
  FakeNavigateFn navigate;
  FakeNavigateFn new_window;

  // Fetches the whole log again on every call, so each check sees lines the fake wrote since the
  // previous check.
  std::string text() const { return log(); }
  // Requires the text to end a line. "view0 response 20" does not match the line "view0 response
  // 200\n", but "view0 response 200" does.
  bool has(const std::string& line) const { return text().find(line + "\n") != std::string::npos; }
  // Plain substring search across lines, used where only the start of a line is known, such as
  // replies whose error text goes on.
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
};

// Every request, post source and navigation target below is built on this origin.
const std::wstring kOrigin = L"https://app.veltrik.invalid";

// Wraps the request as a page sends it: the inner object is serialized into the "text" string of
// an outer object that carries the id. nlohmann sorts object keys by default, so
// invoke(1,"get_hotkey","{}") yields
// {"id":1,"text":"{\"args\":{},\"cmd\":\"get_hotkey\",\"kind\":\"invoke\"}"}. Invalid args text
// throws.
std::wstring invoke(int id, const std::string& cmd, const std::string& args) {
  nlohmann::json inner = {{"kind", "invoke"}, {"cmd", cmd}, {"args", nlohmann::json::parse(args)}};
  nlohmann::json msg = {{"id", id}, {"text", inner.dump()}};
  return win::to_wide(msg.dump());
}

} // namespace

// One scenario whose steps share a single host and one growing log, so later steps depend on
// earlier ones. Examples: readiness set by ready messages, hidden windows, and the handler tokens
// checked at quit.
TEST(WebView2Pages, EndToEndThroughTheFakeRuntime) {
  const std::wstring runtime_folder = exe_folder() + L"\\fake-webview2\\" + VL_FAKE_WEBVIEW2_VERSION;
  // Clears the environment override, so only the registry can lead the locator to a runtime.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  auto main = win32::Win32MainThread::create();
  ASSERT_TRUE(main.ok()) << main.error().message();

  // No runtime: an error value that names what is missing; the program shows it and goes on.
  auto none = start_installed_page_host(**main);
  // The per-user value is not written yet, so starting the host must fail here.
  ASSERT_FALSE(none.ok());
  EXPECT_NE(missing_runtime_line(none.error()).find("WebView2 Runtime is not installed"), std::string::npos);

  // Lives until the test ends; its destructor removes the value even when an ASSERT returns early.
  RegisteredFake registered(runtime_folder);
  auto choice = locate_runtime();
  ASSERT_TRUE(choice.ok()) << choice.error().message();
  EXPECT_EQ(choice->where, "per-user");

  // The test holds the fake too, for its page-side exports.
  HMODULE dll = LoadLibraryW(choice->client_dll.c_str());
  ASSERT_NE(dll, nullptr);
  // Each FARPROC goes through void* into its own function type. A missing export yields nullptr,
  // which the check below catches.
  Fake fake{reinterpret_cast<FakeLogFn>(reinterpret_cast<void*>(GetProcAddress(dll, "fake_log"))),
            reinterpret_cast<FakeLiveFn>(reinterpret_cast<void*>(GetProcAddress(dll, "fake_live"))),
            reinterpret_cast<FakePostFn>(reinterpret_cast<void*>(GetProcAddress(dll, "fake_post"))),
            reinterpret_cast<FakeRequestFn>(reinterpret_cast<void*>(GetProcAddress(dll, "fake_request"))),
            reinterpret_cast<FakeParentFn>(reinterpret_cast<void*>(GetProcAddress(dll, "fake_parent"))),
            reinterpret_cast<FakeNavigateFn>(reinterpret_cast<void*>(GetProcAddress(dll, "fake_navigate"))),
            reinterpret_cast<FakeNavigateFn>(reinterpret_cast<void*>(GetProcAddress(dll, "fake_new_window")))};
  // Stops the test before any call through a null pointer.
  ASSERT_TRUE(fake.log && fake.live && fake.post && fake.request && fake.parent && fake.navigate && fake.new_window);

  // Declared before the router and the host, so it is destroyed after them. Its destructor joins
  // every thread the router spawned.
  ThreadTasks tasks;
  CommandRouter router(tasks);
  // The handlers decide the expected replies below: get_hotkey returns a constant, and an empty
  // binding gives the error text expected for id 2.
  router.add_sync("get_hotkey", {}, [](const Json&) -> Result<Json> { return Json("CommandOrControl+Alt+KeyP"); });
  router.add_sync("set_hotkey", {{"binding", ArgType::String}}, [](const Json& args) -> Result<Json> {
    if (args["binding"].get<std::string>().empty()) return Error("Empty hotkey binding.");
    return Json(nullptr);
  });
  router.add_async("enhance_text", {{"text", ArgType::String}},
                   [](const Json& args, Reply reply) { reply(Json("Enhanced: " + args["text"].get<std::string>())); });

  const auto data = default_user_data_folder();
  ASSERT_TRUE(data.ok());
  EXPECT_NE(data->find(L"\\app.veltrik.desktop.client\\WebView2"), std::wstring::npos);
  // Succeeds now that the per-user value names the fake runtime.
  auto started = start_installed_page_host(**main);
  ASSERT_TRUE(started.ok()) << started.error().message();
  auto& host = *started;
  std::vector<std::string> opened;
  // Collects the URIs instead of opening a browser, so the navigation table can compare them.
  host->set_browser_opener([&](const std::string& uri) { opened.push_back(uri); });
  host->set_router(&router);
  host->create_windows();

  // Both windows are created hidden; their pages start loading.
  ASSERT_TRUE(pump_until([&] { return fake.has("view1 Navigate https://app.veltrik.invalid/progress.html"); }))
      << fake.text();
  // The environment is created with the default user data folder found above and with no options
  // object.
  EXPECT_TRUE(fake.contains("CreateWebViewEnvironmentWithOptionsInternal type 0 folder " + win::to_utf8_lossy(*data) +
                            " no-options"));
  EXPECT_TRUE(fake.has("env CreateCoreWebView2Controller view0 hidden"));
  EXPECT_TRUE(fake.has("env CreateCoreWebView2Controller view1 hidden"));
  EXPECT_TRUE(fake.has("view0 Navigate https://app.veltrik.invalid/index.html"));
  HWND settings = host->window(WindowLabel::Settings), pill = host->window(WindowLabel::Progress);
  EXPECT_EQ(fake.parent(0), settings);
  EXPECT_EQ(fake.parent(1), pill);
  EXPECT_FALSE(IsWindowVisible(settings));
  EXPECT_FALSE(IsWindowVisible(pill));
  for (int v : {0, 1}) {
    const std::string view = "view" + std::to_string(v);
    EXPECT_TRUE(fake.has(view + " AddWebResourceRequestedFilter https://app.veltrik.invalid/* 0"));
    EXPECT_TRUE(fake.contains(view + " AddScriptToExecuteOnDocumentCreated ")) << fake.text();
    // This check is not scoped to a view, so one script defining __veltrikPost satisfies it for
    // both iterations.
    EXPECT_TRUE(fake.contains(" defines __veltrikPost"));
    for (const char* off : {"AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "IsStatusBarEnabled"})
      EXPECT_TRUE(fake.has(view + " settings " + off + " off")) << fake.text();
  }
  // The pill: never activated, no taskbar button, above everything, clear background.
  const LONG_PTR ex = GetWindowLongPtrW(pill, GWL_EXSTYLE);
  // Masks the three bits and compares them to the full set, so every one of them must be present.
  EXPECT_EQ(ex & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST),
            WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  EXPECT_EQ(GetWindowLongPtrW(pill, GWL_STYLE) & WS_CAPTION, 0);
  EXPECT_TRUE(fake.has("view1 put_DefaultBackgroundColor alpha 0"));
  EXPECT_FALSE(fake.contains("view0 put_DefaultBackgroundColor"));
  // A click in the pill's client area answers MA_NOACTIVATE, so clicking does not take activation.
  EXPECT_EQ(SendMessageW(pill, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(pill), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
            MA_NOACTIVATE);
  wchar_t title[64];
  GetWindowTextW(settings, title, 64);
  EXPECT_EQ(std::wstring(title), L"Veltrik");

  // The settings page is served from memory, with the security policy as a header.
  ASSERT_EQ(fake.request(0, (kOrigin + L"/index.html").c_str()), S_OK);
  EXPECT_TRUE(fake.has("view0 response 200"));
  EXPECT_TRUE(fake.contains("Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: " +
                            std::string(kContentSecurityPolicy) + "\r\n"));
  // The body must match the in-memory asset byte for byte.
  EXPECT_TRUE(fake.has("view0 body " + std::string(*find_page_asset("/index.html"))));
  // The query string must not prevent the lookup, because the script is still served as
  // JavaScript.
  ASSERT_EQ(fake.request(0, (kOrigin + L"/js/bridge.js?v=1").c_str()), S_OK);
  EXPECT_TRUE(fake.contains("Content-Type: text/javascript; charset=utf-8\r\n"));
  ASSERT_EQ(fake.request(0, (kOrigin + L"/missing.js").c_str()), S_OK);
  EXPECT_TRUE(fake.has("view0 response 404"));

  // Commands as the page sends them; replies as the bridge specifies, errors as bare text.
  const std::wstring page = kOrigin + L"/index.html";
  // Each row pairs a posted message with the start of the expected reply. contains matches
  // prefixes, so rows 4 and 5 check only how their error text begins. Row 5's text is not JSON;
  // row 3 names an unknown command.
  const struct {
    std::wstring message;
    std::string reply;
  } calls[] = {
      {invoke(1, "get_hotkey", "{}"), R"({"id":1,"ok":true,"json":"\"CommandOrControl+Alt+KeyP\""})"},
      {invoke(2, "set_hotkey", R"({"binding":""})"), R"({"id":2,"ok":false,"error":"Empty hotkey binding."})"},
      {invoke(3, "set_preset", R"({"name":"code"})"), R"({"id":3,"ok":false,"error":"Command set_preset not found"})"},
      {invoke(4, "set_hotkey", R"({"binding":5})"), R"({"id":4,"ok":false,"error":"invalid args `binding` for)"},
      {LR"({"id":5,"text":"not json"})", R"({"id":5,"ok":false,"error":")"},
      {invoke(6, "enhance_text", R"({"text":"hi"})"), R"({"id":6,"ok":true,"json":"\"Enhanced: hi\""})"},
  };
  // Each reply is awaited before the next post, so a missing reply fails at its own row.
  for (const auto& c : calls) {
    ASSERT_EQ(fake.post(0, page.c_str(), c.message.c_str()), S_OK);
    ASSERT_TRUE(pump_until([&] { return fake.contains("view0 PostWebMessageAsJson " + c.reply); })) << fake.text();
  }

  // A message from any other document is not answered.
  ASSERT_EQ(fake.post(0, L"https://example.com/index.html", invoke(7, "get_hotkey", "{}").c_str()), S_OK);
  // This host only begins with our origin's text, so a check on the string prefix would wrongly
  // accept it.
  ASSERT_EQ(fake.post(0, L"https://app.veltrik.invalid.example.com/", invoke(8, "get_hotkey", "{}").c_str()), S_OK);
  ASSERT_EQ(fake.post(0, page.c_str(), invoke(9, "get_hotkey", "{}").c_str()), S_OK);
  // Id 9 comes from our page after 7 and 8. Its reply is awaited before the absence of replies to
  // 7 and 8 is checked.
  ASSERT_TRUE(pump_until([&] { return fake.contains(R"(PostWebMessageAsJson {"id":9,)"); }));
  EXPECT_FALSE(fake.contains(R"({"id":7,)"));
  EXPECT_FALSE(fake.contains(R"({"id":8,)"));

  // Events go to both pages; a page gets them once it says it is ready.
  host->emit("enhance:start", {{"stage", "start"}});
  // The event was emitted while no page was ready, so view0 gets it only after this message.
  ASSERT_EQ(fake.post(0, page.c_str(), LR"({"ready":true})"), S_OK);
  const std::string start_event = R"(PostWebMessageAsJson {"event":"enhance:start","payload":{"stage":"start"}})";
  ASSERT_TRUE(pump_until([&] { return fake.has("view0 " + start_event); })) << fake.text();
  // Checked right after view0's delivery; view1 has not said it is ready yet.
  EXPECT_FALSE(fake.contains("view1 " + start_event));
  ASSERT_EQ(fake.post(1, (kOrigin + L"/progress.html").c_str(), LR"({"ready":true})"), S_OK);
  ASSERT_TRUE(pump_until([&] { return fake.has("view1 " + start_event); }));
  host->emit("enhance:done", {{"text", "x"}});
  const std::string done_event = R"(PostWebMessageAsJson {"event":"enhance:done","payload":{"text":"x"}})";
  ASSERT_TRUE(pump_until([&] { return fake.has("view0 " + done_event) && fake.has("view1 " + done_event); }));

  // Closing hides; the window and its page stay.
  EXPECT_TRUE(host->present_settings());
  EXPECT_TRUE(IsWindowVisible(settings));
  // WM_CLOSE hides the window, and IsWindow shows it is not destroyed.
  SendMessageW(settings, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(settings));
  EXPECT_TRUE(IsWindow(settings));
  EXPECT_TRUE(host->show_overlay());
  EXPECT_TRUE(IsWindowVisible(pill));
  SendMessageW(pill, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(pill));
  // Hiding keeps each page's readiness.
  EXPECT_TRUE(host->page_ready(WindowLabel::Settings));
  EXPECT_TRUE(host->page_ready(WindowLabel::Progress));

  // The page's own window operations.
  ASSERT_EQ(fake.post(1, (kOrigin + L"/progress.html").c_str(),
                      LR"({"id":20,"text":"{\"kind\":\"window\",\"op\":\"show\",\"args\":{}}"})"),
            S_OK);
  ASSERT_TRUE(
      pump_until([&] { return fake.contains(R"(view1 PostWebMessageAsJson {"id":20,"ok":true,"json":"null"})"); }));
  EXPECT_TRUE(IsWindowVisible(pill));
  EXPECT_NE(GetForegroundWindow(), pill);
  ASSERT_EQ(fake.post(1, (kOrigin + L"/progress.html").c_str(),
                      LR"({"id":21,"text":"{\"kind\":\"window\",\"op\":\"hide\",\"args\":{}}"})"),
            S_OK);
  ASSERT_TRUE(pump_until([&] { return fake.contains(R"({"id":21,"ok":true)"); }));
  EXPECT_FALSE(IsWindowVisible(pill));

  // Pages stay on their origin; https links go to the browser, in no window of ours.
  const struct {
    bool new_window;
    const wchar_t* uri;
    const char* outcome;
    bool opened;
  } navigations[] = {
      {false, L"https://app.veltrik.invalid/index.html", "allowed", false},
      {false, L"https://console.anthropic.com/", "cancelled", true},
      {false, L"file:///C:/windows/win.ini", "cancelled", false},
      {false, L"https://app.veltrik.invalid.example.com/", "cancelled", true},
      {true, L"https://veltrik.app/help", "handled", true},
      {true, L"https://app.veltrik.invalid/index.html", "handled", false},
      {true, L"javascript:alert(1)", "handled", false},
  };
  // For each row, opened is cleared, the logged outcome is compared, and the browser URIs are
  // checked. Only https targets off our origin reach the opener. The file, javascript and
  // same-origin new-window rows open nothing.
  for (const auto& n : navigations) {
    opened.clear();
    ASSERT_EQ(n.new_window ? fake.new_window(0, n.uri) : fake.navigate(0, n.uri), S_OK);
    EXPECT_TRUE(fake.has(std::string("view0 ") + (n.new_window ? "new-window " : "navigation ") +
                         win::to_utf8_lossy(n.uri) + " " + n.outcome))
        << win::to_utf8_lossy(n.uri);
    EXPECT_EQ(opened, n.opened ? std::vector<std::string>{win::to_utf8_lossy(n.uri)} : std::vector<std::string>{});
  }
  // A new document of ours holds events until it says it is ready again.
  EXPECT_FALSE(host->page_ready(WindowLabel::Settings));

  EXPECT_FALSE(fake.contains("unexpected ")) << fake.text();
  EXPECT_FALSE(host->failure().has_value());

  // At quit every object of the runtime is released and the runtime holds nothing of ours.
  host.reset();
  EXPECT_TRUE(fake.has("view0 Close"));
  EXPECT_TRUE(fake.has("view1 Close"));
  EXPECT_TRUE(fake.has("view0 remove_WebMessageReceived 1"));
  EXPECT_TRUE(fake.has("view1 remove_WebResourceRequested 2"));
  EXPECT_TRUE(fake.has("view0 remove_NavigationStarting 3"));
  EXPECT_TRUE(fake.has("view1 remove_NewWindowRequested 4"));
  EXPECT_EQ(fake.live(), 0) << fake.text();
  // The test's own LoadLibrary reference is dropped only after the final count.
  FreeLibrary(dll);
}
