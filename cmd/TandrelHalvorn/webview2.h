// The few WebView2 COM interfaces the Windows host uses, declared by hand (no SDK header is used
// or shipped): each in its vtable order, with the methods the host never calls kept as
// placeholder slots so every later method sits where the runtime puts it. WebView2Loader.dll is
// loaded at run time, so the program imports only system libraries. Windows build only.
#pragma once

#include <objbase.h>
#include <windows.h>

namespace halvorn::tray::wv2 {

struct EventRegistrationToken {
  __int64 value;
};
struct Color {
  BYTE A, R, G, B;
};
inline constexpr int kPermissionClipboardRead = 6;
inline constexpr int kPermissionAllow = 1;
inline constexpr int kMoveFocusProgrammatic = 0;

// A vtable slot the host never calls.
#define HALVORN_WV2_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused##n() = 0

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

struct ICoreWebView2Settings : IUnknown {
  HALVORN_WV2_SLOT(0);  // get_IsScriptEnabled
  HALVORN_WV2_SLOT(1);  // put_IsScriptEnabled
  HALVORN_WV2_SLOT(2);  // get_IsWebMessageEnabled
  HALVORN_WV2_SLOT(3);  // put_IsWebMessageEnabled
  HALVORN_WV2_SLOT(4);  // get_AreDefaultScriptDialogsEnabled
  HALVORN_WV2_SLOT(5);  // put_AreDefaultScriptDialogsEnabled
  HALVORN_WV2_SLOT(6);  // get_IsStatusBarEnabled
  HALVORN_WV2_SLOT(7);  // put_IsStatusBarEnabled
  HALVORN_WV2_SLOT(8);  // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  HALVORN_WV2_SLOT(9);  // get_AreDefaultContextMenusEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  HALVORN_WV2_SLOT(0);  // get_WebMessageAsJson
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  HALVORN_WV2_SLOT(0);  // get_IsUserInitiated
  HALVORN_WV2_SLOT(1);  // get_IsRedirected
  HALVORN_WV2_SLOT(2);  // get_RequestHeaders
  HALVORN_WV2_SLOT(3);  // get_Cancel
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  HALVORN_WV2_SLOT(0);  // get_Uri
  HALVORN_WV2_SLOT(1);  // put_NewWindow
  HALVORN_WV2_SLOT(2);  // get_NewWindow
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
  HALVORN_WV2_SLOT(0);  // get_Uri
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(int* kind) = 0;
  HALVORN_WV2_SLOT(1);  // get_IsUserInitiated
  HALVORN_WV2_SLOT(2);  // get_State
  virtual HRESULT STDMETHODCALLTYPE put_State(int state) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID kIID{
      0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID kIID{
      0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID kIID{
      0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
  static constexpr GUID kIID{
      0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr GUID kIID{
      0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr GUID kIID{
      0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID kIID{
      0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr GUID kIID{
      0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* env) = 0;
};

struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  HALVORN_WV2_SLOT(0);  // Navigate
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  HALVORN_WV2_SLOT(1);   // remove_NavigationStarting
  HALVORN_WV2_SLOT(2);   // add_ContentLoading
  HALVORN_WV2_SLOT(3);   // remove_ContentLoading
  HALVORN_WV2_SLOT(4);   // add_SourceChanged
  HALVORN_WV2_SLOT(5);   // remove_SourceChanged
  HALVORN_WV2_SLOT(6);   // add_HistoryChanged
  HALVORN_WV2_SLOT(7);   // remove_HistoryChanged
  HALVORN_WV2_SLOT(8);   // add_NavigationCompleted
  HALVORN_WV2_SLOT(9);   // remove_NavigationCompleted
  HALVORN_WV2_SLOT(10);  // add_FrameNavigationStarting
  HALVORN_WV2_SLOT(11);  // remove_FrameNavigationStarting
  HALVORN_WV2_SLOT(12);  // add_FrameNavigationCompleted
  HALVORN_WV2_SLOT(13);  // remove_FrameNavigationCompleted
  HALVORN_WV2_SLOT(14);  // add_ScriptDialogOpening
  HALVORN_WV2_SLOT(15);  // remove_ScriptDialogOpening
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  HALVORN_WV2_SLOT(16);  // remove_PermissionRequested
  HALVORN_WV2_SLOT(17);  // add_ProcessFailed
  HALVORN_WV2_SLOT(18);  // remove_ProcessFailed
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  HALVORN_WV2_SLOT(19);  // RemoveScriptToExecuteOnDocumentCreated
  virtual HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  HALVORN_WV2_SLOT(20);  // CapturePreview
  HALVORN_WV2_SLOT(21);  // Reload
  HALVORN_WV2_SLOT(22);  // PostWebMessageAsJson
  HALVORN_WV2_SLOT(23);  // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  HALVORN_WV2_SLOT(24);  // remove_WebMessageReceived
  HALVORN_WV2_SLOT(25);  // CallDevToolsProtocolMethod
  HALVORN_WV2_SLOT(26);  // get_BrowserProcessId
  HALVORN_WV2_SLOT(27);  // get_CanGoBack
  HALVORN_WV2_SLOT(28);  // get_CanGoForward
  HALVORN_WV2_SLOT(29);  // GoBack
  HALVORN_WV2_SLOT(30);  // GoForward
  HALVORN_WV2_SLOT(31);  // GetDevToolsProtocolEventReceiver
  HALVORN_WV2_SLOT(32);  // Stop
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
};

struct ICoreWebView2Controller : IUnknown {
  HALVORN_WV2_SLOT(0);  // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  HALVORN_WV2_SLOT(1);  // get_ZoomFactor
  HALVORN_WV2_SLOT(2);  // put_ZoomFactor
  HALVORN_WV2_SLOT(3);  // add_ZoomFactorChanged
  HALVORN_WV2_SLOT(4);  // remove_ZoomFactorChanged
  HALVORN_WV2_SLOT(5);  // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  HALVORN_WV2_SLOT(6);   // add_MoveFocusRequested
  HALVORN_WV2_SLOT(7);   // remove_MoveFocusRequested
  HALVORN_WV2_SLOT(8);   // add_GotFocus
  HALVORN_WV2_SLOT(9);   // remove_GotFocus
  HALVORN_WV2_SLOT(10);  // add_LostFocus
  HALVORN_WV2_SLOT(11);  // remove_LostFocus
  HALVORN_WV2_SLOT(12);  // add_AcceleratorKeyPressed
  HALVORN_WV2_SLOT(13);  // remove_AcceleratorKeyPressed
  HALVORN_WV2_SLOT(14);  // get_ParentWindow
  HALVORN_WV2_SLOT(15);  // put_ParentWindow
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  static constexpr GUID kIID{
      0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
  HALVORN_WV2_SLOT(16);  // get_DefaultBackgroundColor
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

#undef HALVORN_WV2_SLOT

// CreateCoreWebView2EnvironmentWithOptions of WebView2Loader.dll (no options are passed).
using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, PCWSTR userDataFolder, IUnknown* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace halvorn::tray::wv2
