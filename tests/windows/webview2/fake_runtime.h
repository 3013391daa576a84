#pragma once
// What the fake WebView2 runtime (EmbeddedBrowserWebView.dll of our own) offers a test besides
// the runtime's export: its record of calls, its count of live objects, and the page's side.
#include <windows.h>

extern "C" {
// Every call the host made, one line each ("view<N> <method> <argument>"), oldest first.
using FakeLogFn = const char*(__cdecl*)();
// Objects of the fake not yet released, plus host objects the fake still holds.
using FakeLiveFn = int(__cdecl*)();
// As page `view` (0 settings, 1 progress in creation order): post `json` from document `source`.
using FakePostFn = HRESULT(__cdecl*)(int view, const wchar_t* source, const wchar_t* json);
// As page `view`: request `uri`; the response's status, headers and body are logged as
// "view<N> response <status>", "view<N> headers <...>", "view<N> body <bytes>".
using FakeRequestFn = HRESULT(__cdecl*)(int view, const wchar_t* uri);
// As page `view`: start a navigation to `uri` ("view<N> navigation <uri> cancelled|allowed"),
// or ask for a new window for it ("view<N> new-window <uri> handled|unhandled").
using FakeNavigateFn = HRESULT(__cdecl*)(int view, const wchar_t* uri);
// The parent window the host gave to controller `view`; nullptr when there is none.
using FakeParentFn = HWND(__cdecl*)(int view);
}
