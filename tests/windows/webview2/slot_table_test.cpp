// Pins our WebView2 declarations to the published IDL: each method we call must sit in the
// vtable slot the IDL gives it, and each interface must carry its release IID. The table
// below is written from WebView2.idl (release 1.0.774.44), not from our header, so a
// declaration in the wrong place fails here even though the fake runtime, built from the same
// header, would not notice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/windows/webview2/webview2_api.h"

using namespace vl::wv2;

namespace {

struct IdlInterface {
  // Kept as the braced uppercase text that iid_text produces, so the IID test compares strings.
  const char* iid;
  std::vector<const char*> methods; // after IUnknown's three, in IDL order
};

// The list has 23 entries, taking slots 3 to 25. Controller2's list starts with them, so its two
// additions land in slots 26 and 27.
const std::vector<const char*> kControllerMethods = {"get_IsVisible",
                                                     "put_IsVisible",
                                                     "get_Bounds",
                                                     "put_Bounds",
                                                     "get_ZoomFactor",
                                                     "put_ZoomFactor",
                                                     "add_ZoomFactorChanged",
                                                     "remove_ZoomFactorChanged",
                                                     "SetBoundsAndZoomFactor",
                                                     "MoveFocus",
                                                     "add_MoveFocusRequested",
                                                     "remove_MoveFocusRequested",
                                                     "add_GotFocus",
                                                     "remove_GotFocus",
                                                     "add_LostFocus",
                                                     "remove_LostFocus",
                                                     "add_AcceleratorKeyPressed",
                                                     "remove_AcceleratorKeyPressed",
                                                     "get_ParentWindow",
                                                     "put_ParentWindow",
                                                     "NotifyParentWindowPositionChanged",
                                                     "Close",
                                                     "get_CoreWebView2"};

// Copies the base list and appends, so Controller2's slots continue after Controller's instead of
// restarting at 3.
std::vector<const char*> controller2_methods() {
  auto all = kControllerMethods;
  all.push_back("get_DefaultBackgroundColor");
  all.push_back("put_DefaultBackgroundColor");
  return all;
}

const std::map<std::string, IdlInterface>& idl() {
  // A function-local static, built on the first call during a test, after kControllerMethods has
  // been initialised. It is then shared by every lookup.
  static const std::map<std::string, IdlInterface> table = {
      {"ICoreWebView2Settings",
       {"{E562E4F0-D7FA-43AC-8D71-C05150499F00}",
        {"get_IsScriptEnabled", "put_IsScriptEnabled", "get_IsWebMessageEnabled", "put_IsWebMessageEnabled",
         "get_AreDefaultScriptDialogsEnabled", "put_AreDefaultScriptDialogsEnabled", "get_IsStatusBarEnabled",
         "put_IsStatusBarEnabled", "get_AreDevToolsEnabled", "put_AreDevToolsEnabled",
         "get_AreDefaultContextMenusEnabled", "put_AreDefaultContextMenusEnabled", "get_AreHostObjectsAllowed",
         "put_AreHostObjectsAllowed", "get_IsZoomControlEnabled", "put_IsZoomControlEnabled",
         "get_IsBuiltInErrorPageEnabled", "put_IsBuiltInErrorPageEnabled"}}},
      {"ICoreWebView2",
       {"{76ECEACB-0462-4D94-AC83-423A6793775E}",
        {"get_Settings",
         "get_Source",
         "Navigate",
         "NavigateToString",
         "add_NavigationStarting",
         "remove_NavigationStarting",
         "add_ContentLoading",
         "remove_ContentLoading",
         "add_SourceChanged",
         "remove_SourceChanged",
         "add_HistoryChanged",
         "remove_HistoryChanged",
         "add_NavigationCompleted",
         "remove_NavigationCompleted",
         "add_FrameNavigationStarting",
         "remove_FrameNavigationStarting",
         "add_FrameNavigationCompleted",
         "remove_FrameNavigationCompleted",
         "add_ScriptDialogOpening",
         "remove_ScriptDialogOpening",
         "add_PermissionRequested",
         "remove_PermissionRequested",
         "add_ProcessFailed",
         "remove_ProcessFailed",
         "AddScriptToExecuteOnDocumentCreated",
         "RemoveScriptToExecuteOnDocumentCreated",
         "ExecuteScript",
         "CapturePreview",
         "Reload",
         "PostWebMessageAsJson",
         "PostWebMessageAsString",
         "add_WebMessageReceived",
         "remove_WebMessageReceived",
         "CallDevToolsProtocolMethod",
         "get_BrowserProcessId",
         "get_CanGoBack",
         "get_CanGoForward",
         "GoBack",
         "GoForward",
         "GetDevToolsProtocolEventReceiver",
         "Stop",
         "add_NewWindowRequested",
         "remove_NewWindowRequested",
         "add_DocumentTitleChanged",
         "remove_DocumentTitleChanged",
         "get_DocumentTitle",
         "AddHostObjectToScript",
         "RemoveHostObjectFromScript",
         "OpenDevToolsWindow",
         "add_ContainsFullScreenElementChanged",
         "remove_ContainsFullScreenElementChanged",
         "get_ContainsFullScreenElement",
         "add_WebResourceRequested",
         "remove_WebResourceRequested",
         "AddWebResourceRequestedFilter",
         "RemoveWebResourceRequestedFilter",
         "add_WindowCloseRequested",
         "remove_WindowCloseRequested"}}},
      {"ICoreWebView2Controller", {"{4D00C0D1-9434-4EB6-8078-8697A560334F}", kControllerMethods}},
      {"ICoreWebView2Controller2", {"{C979903E-D4CA-4228-92EB-47EE3FA96EAB}", controller2_methods()}},
      {"ICoreWebView2Environment",
       {"{B96D755E-0319-4E92-A296-23436F46A1FC}",
        {"CreateCoreWebView2Controller", "CreateWebResourceResponse", "get_BrowserVersionString",
         "add_NewBrowserVersionAvailable", "remove_NewBrowserVersionAvailable"}}},
      {"ICoreWebView2WebMessageReceivedEventArgs",
       {"{0F99A40C-E962-4207-9E92-E3D542EFF849}", {"get_Source", "get_WebMessageAsJson", "TryGetWebMessageAsString"}}},
      {"ICoreWebView2WebResourceRequestedEventArgs",
       {"{453E667F-12C7-49D4-BE6D-DDBE7956F57A}",
        {"get_Request", "get_Response", "put_Response", "GetDeferral", "get_ResourceContext"}}},
      {"ICoreWebView2WebResourceRequest",
       {"{97055CD4-512C-4264-8B5F-E3F446CEA6A5}",
        {"get_Uri", "put_Uri", "get_Method", "put_Method", "get_Content", "put_Content", "get_Headers"}}},
      {"ICoreWebView2NavigationStartingEventArgs",
       {"{5B495469-E119-438A-9B18-7604F25F2E49}",
        {"get_Uri", "get_IsUserInitiated", "get_IsRedirected", "get_RequestHeaders", "get_Cancel", "put_Cancel",
         "get_NavigationId"}}},
      {"ICoreWebView2NewWindowRequestedEventArgs",
       {"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}",
        {"get_Uri", "put_NewWindow", "get_NewWindow", "put_Handled", "get_Handled", "get_IsUserInitiated",
         "GetDeferral", "get_WindowFeatures"}}},
      {"ICoreWebView2NavigationStartingEventHandler", {"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}", {"Invoke"}}},
      {"ICoreWebView2NewWindowRequestedEventHandler", {"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}", {"Invoke"}}},
      {"ICoreWebView2WebResourceResponse",
       {"{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}",
        {"get_Content", "put_Content", "get_Headers", "get_StatusCode", "put_StatusCode", "get_ReasonPhrase",
         "put_ReasonPhrase"}}},
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
       {"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}", {"Invoke"}}},
      {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
       {"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}", {"Invoke"}}},
      {"ICoreWebView2WebMessageReceivedEventHandler", {"{57213F19-00E6-49FA-8E07-898EA01ECBD2}", {"Invoke"}}},
      {"ICoreWebView2WebResourceRequestedEventHandler", {"{AB00B74C-15F1-4646-80E8-E76341D25D71}", {"Invoke"}}},
  };
  return table;
}

// The IDL's slot for `method`: IUnknown takes 0 to 2.
int idl_slot(const std::string& iface, const std::string& method) {
  // at() throws std::out_of_range for an interface name the table lacks, and the test that asked
  // fails with that exception.
  const auto& methods = idl().at(iface).methods;
  // Position i maps to slot i + 3. Navigate is at index 2 in ICoreWebView2's list, so its slot is
  // 5.
  for (size_t i = 0; i < methods.size(); ++i)
    if (method == methods[i]) return static_cast<int>(i) + 3;
  // -1 marks a method the table does not list, so its row reports a mismatch against any vtable
  // slot.
  return -1;
}

// The slot a declaration gives a virtual method. GCC's (Itanium) ABI stores a virtual
// member pointer as 1 + the method's byte offset in the vtable.
template <class M> int declared_slot(M method) {
  // Under this ABI a member function pointer is two words: the function field, then the
  // this-adjustment. The assert stops compilation where the size differs.
  static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t raw[2];
  // memcpy reads the pointer's bytes without the undefined behaviour of a type-punning cast.
  std::memcpy(raw, &method, sizeof raw);
  // A set low bit marks a vtable entry; a clear one means the field holds a function's address.
  if ((raw[0] & 1) == 0) return -1; // not virtual
  // On 64-bit, slot 5 has byte offset 40 and is stored as 41; (41 - 1) / 8 = 5. IUnknown's three
  // methods fill slots 0 to 2, as in the table's numbering.
  return static_cast<int>((raw[0] - 1) / sizeof(void*));
}

std::string iid_text(const IID& iid) {
  wchar_t buf[40];
  // StringFromGUID2 writes the braced form, 38 characters plus the terminator, so 40 is enough.
  // Every character is a hex digit, hyphen or brace, so narrowing each one to char loses nothing.
  StringFromGUID2(iid, buf, 40);
  std::string out;
  for (const wchar_t* p = buf; *p; ++p) out += static_cast<char>(*p);
  return out;
}

// One row of the slot check: the interface and method names as text for the table lookup, and the
// slot the declaration actually gives.
struct Called {
  const char* iface;
  const char* method;
  int slot;
};

// The names and the member pointer come from the same tokens, so a row cannot name one method and
// measure another. A misspelt method fails to compile.
#define VL_CALLED(I, M)                                                                                                \
  Called { #I, #M, declared_slot(&I::M) }

// Every method the host or the fake calls through our declarations.
const Called kCalled[] = {
    VL_CALLED(ICoreWebView2, get_Settings),
    VL_CALLED(ICoreWebView2Settings, put_IsStatusBarEnabled),
    VL_CALLED(ICoreWebView2Settings, put_AreDevToolsEnabled),
    VL_CALLED(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled),
    VL_CALLED(ICoreWebView2, Navigate),
    VL_CALLED(ICoreWebView2, add_NavigationStarting),
    VL_CALLED(ICoreWebView2, remove_NavigationStarting),
    VL_CALLED(ICoreWebView2, add_NewWindowRequested),
    VL_CALLED(ICoreWebView2, remove_NewWindowRequested),
    VL_CALLED(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
    VL_CALLED(ICoreWebView2, PostWebMessageAsJson),
    VL_CALLED(ICoreWebView2, add_WebMessageReceived),
    VL_CALLED(ICoreWebView2, remove_WebMessageReceived),
    VL_CALLED(ICoreWebView2, add_WebResourceRequested),
    VL_CALLED(ICoreWebView2, remove_WebResourceRequested),
    VL_CALLED(ICoreWebView2, AddWebResourceRequestedFilter),
    VL_CALLED(ICoreWebView2Controller, put_Bounds),
    VL_CALLED(ICoreWebView2Controller, MoveFocus),
    VL_CALLED(ICoreWebView2Controller, Close),
    VL_CALLED(ICoreWebView2Controller, get_CoreWebView2),
    VL_CALLED(ICoreWebView2Controller2, put_DefaultBackgroundColor),
    VL_CALLED(ICoreWebView2Environment, CreateCoreWebView2Controller),
    VL_CALLED(ICoreWebView2Environment, CreateWebResourceResponse),
    VL_CALLED(ICoreWebView2WebMessageReceivedEventArgs, get_Source),
    VL_CALLED(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson),
    VL_CALLED(ICoreWebView2WebResourceRequestedEventArgs, get_Request),
    VL_CALLED(ICoreWebView2WebResourceRequestedEventArgs, put_Response),
    VL_CALLED(ICoreWebView2WebResourceRequest, get_Uri),
    VL_CALLED(ICoreWebView2NavigationStartingEventArgs, get_Uri),
    VL_CALLED(ICoreWebView2NavigationStartingEventArgs, put_Cancel),
    VL_CALLED(ICoreWebView2NewWindowRequestedEventArgs, get_Uri),
    VL_CALLED(ICoreWebView2NewWindowRequestedEventArgs, put_Handled),
    VL_CALLED(ICoreWebView2NavigationStartingEventHandler, Invoke),
    VL_CALLED(ICoreWebView2NewWindowRequestedEventHandler, Invoke),
    VL_CALLED(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke),
    VL_CALLED(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke),
    VL_CALLED(ICoreWebView2WebMessageReceivedEventHandler, Invoke),
    VL_CALLED(ICoreWebView2WebResourceRequestedEventHandler, Invoke),
};

// Mismatches between `called` and the IDL table, one line each.
std::vector<std::string> mismatches(const Called* begin, const Called* end) {
  std::vector<std::string> out;
  for (const Called* c = begin; c != end; ++c) {
    // An unlisted name yields -1, which appears in the message as "the IDL says -1".
    const int want = idl_slot(c->iface, c->method);
    // Only differing rows are reported, so an empty result means every row matched.
    if (want != c->slot)
      out.push_back(std::string(c->iface) + "::" + c->method + " is in slot " + std::to_string(c->slot) +
                    ", the IDL says " + std::to_string(want));
  }
  return out;
}

} // namespace

TEST(WebView2Slots, EveryCalledMethodSitsInItsIdlSlot) {
  // Each mismatch is its own non-fatal failure, so one run lists every misplaced method instead of
  // stopping at the first.
  for (const auto& line : mismatches(std::begin(kCalled), std::end(kCalled))) ADD_FAILURE() << line;
}

TEST(WebView2Slots, ReleaseIids) {
  // Pairs each table key with the kIid constant from our header. A name missing from the table
  // makes at() throw below.
  const std::pair<const char*, IID> ours[] = {
      {"ICoreWebView2", ICoreWebView2::kIid},
      {"ICoreWebView2Settings", ICoreWebView2Settings::kIid},
      {"ICoreWebView2Controller", ICoreWebView2Controller::kIid},
      {"ICoreWebView2Controller2", ICoreWebView2Controller2::kIid},
      {"ICoreWebView2Environment", ICoreWebView2Environment::kIid},
      {"ICoreWebView2WebMessageReceivedEventArgs", ICoreWebView2WebMessageReceivedEventArgs::kIid},
      {"ICoreWebView2WebResourceRequestedEventArgs", ICoreWebView2WebResourceRequestedEventArgs::kIid},
      {"ICoreWebView2WebResourceRequest", ICoreWebView2WebResourceRequest::kIid},
      {"ICoreWebView2WebResourceResponse", ICoreWebView2WebResourceResponse::kIid},
      {"ICoreWebView2NavigationStartingEventArgs", ICoreWebView2NavigationStartingEventArgs::kIid},
      {"ICoreWebView2NewWindowRequestedEventArgs", ICoreWebView2NewWindowRequestedEventArgs::kIid},
      {"ICoreWebView2NavigationStartingEventHandler", ICoreWebView2NavigationStartingEventHandler::kIid},
      {"ICoreWebView2NewWindowRequestedEventHandler", ICoreWebView2NewWindowRequestedEventHandler::kIid},
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIid},
      {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::kIid},
      {"ICoreWebView2WebMessageReceivedEventHandler", ICoreWebView2WebMessageReceivedEventHandler::kIid},
      {"ICoreWebView2WebResourceRequestedEventHandler", ICoreWebView2WebResourceRequestedEventHandler::kIid},
  };
  // Compares as text so that a failure prints both GUIDs readably, tagged with the interface name.
  for (const auto& [name, iid] : ours) EXPECT_EQ(iid_text(iid), idl().at(name).iid) << name;
}

// Two methods declared the wrong way round (as a slip in our header would be) are caught.
struct SwappedWebView : IUnknown {
  // These take slots 3, 4 and 5, but the table puts get_Source at 4 and Navigate at 5. Both are
  // off by one, in opposite directions.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) = 0;
};

TEST(WebView2Slots, TwoSwappedMethodsAreCaught) {
  // The rows use the real interface's name, so the lookup reads ICoreWebView2's list while the
  // slots come from the swapped declaration.
  const Called swapped[] = {{"ICoreWebView2", "get_Source", declared_slot(&SwappedWebView::get_Source)},
                            {"ICoreWebView2", "Navigate", declared_slot(&SwappedWebView::Navigate)}};
  // Exactly two: each swapped method gives one line, and get_Settings, which sits in its right
  // slot, is not listed.
  EXPECT_EQ(mismatches(std::begin(swapped), std::end(swapped)).size(), 2u);
}
