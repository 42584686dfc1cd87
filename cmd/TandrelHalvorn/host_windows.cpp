#include <objbase.h>
#include <windows.h>
// After windows.h, which it needs.
#include <dwmapi.h>
#undef MessageBox

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app.h"
#include "base/context.h"
#include "base/env.h"
#include "base/win32.h"
#include "callpool.h"
#include "chrome.h"
#include "host.h"
#include "host_windows.h"
#include "logx/logx.h"
#include "paths/paths.h"
#include "placement.h"
#include "platform.h"
#include "views.h"
#include "webview2.h"

namespace halvorn::tray {
namespace {

constexpr UINT kWake = 0x8000;  // WM_APP: the wake-up of dispatch
constexpr wchar_t kWindowClass[] = L"TandrelHalvornWindow";
constexpr char kNoWebView[] =
    "WebView2 isn't available (install the Microsoft Edge WebView2 Runtime)";

std::mutex hostsMu;  // guards hostsByHwnd
std::map<HWND, Host*> hostsByHwnd;

Host* hostOf(HWND hwnd) {
  std::lock_guard lock(hostsMu);
  auto it = hostsByHwnd.find(hwnd);
  return it == hostsByHwnd.end() ? nullptr : it->second;
}

CallPool& bridgeCalls() {
  static auto* pool = new CallPool;  // lives until exit: calls may still be running
  return *pool;
}

// A COM object that answers one WebView2 callback interface with a function.
template <typename I, typename... A>
class Callback final : public I {
 public:
  explicit Callback(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, I::kIID)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(A...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// Hands a new callback to `use`, which takes its own reference, and drops ours.
template <typename I, typename... A, typename Use>
HRESULT withCallback(std::function<HRESULT(A...)> fn, Use use) {
  auto* cb = new Callback<I, A...>(std::move(fn));
  HRESULT hr = use(cb);
  cb->Release();
  return hr;
}

std::string takeString(LPWSTR s) {
  if (s == nullptr) return "";
  std::string out = base::Narrow(s);
  CoTaskMemFree(s);
  return out;
}

void fit(Host& h) {
  if (h.controller == nullptr) return;
  RECT r{};
  GetClientRect(h.hwnd, &r);
  h.controller->put_Bounds(r);
}

LRESULT CALLBACK hostWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Host* h = hostOf(hwnd);
  if (h == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_DESTROY: {
      std::lock_guard lock(hostsMu);
      hostsByHwnd.erase(hwnd);
      PostQuitMessage(0);
      return 0;
    }
    case WM_MOVE:
      if (h->controller) h->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_SIZE:
      fit(*h);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        if (h->opts.HideOnDeactivate && !suppressHide()) hide(*h);
      } else if (h->controller) {
        h->controller->MoveFocus(wv2::kMoveFocusProgrammatic);
      } else {
        h->focusOnCreate = true;
      }
      break;
    case WM_CLOSE:
      if (h->opts.Popup) {
        hide(*h);
      } else {
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_SETTINGCHANGE:
      applyChrome(hwnd, h->opts.Backdrop);
      break;
    case WM_GETMINMAXINFO:
      if (h->opts.MinW > 0) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize.x = static_cast<LONG>(h->opts.MinW * h->scale);
        info->ptMinTrackSize.y = static_cast<LONG>(h->opts.MinH * h->scale);
      }
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void registerClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    HINSTANCE self = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = hostWndProc;
    wc.hInstance = self;
    wc.hIcon = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
    wc.hIconSm = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);  // a failure shows as CreateWindowEx's error
  });
}

void onMessage(Host& h, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source)) || takeString(source) != "about:blank") return;
  LPWSTR text = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&text))) return;
  auto call = DecodeCall(takeString(text));
  if (!call) return;
  auto self = h.self;
  bridgeCalls().Go([self, call = std::move(*call)] {
    std::string reply = ReplyScript(call.ID, Invoke(self->handlers, call));
    dispatch(self, [self, reply] { runScript(*self, reply); });
  });
}

// Waits, serving this thread's messages, until `done` is set; false when the loop ended first.
bool pumpUntil(const bool& done) {
  MSG msg;
  while (!done) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return false;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

base::Status embed(Host& h) {
  HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
  auto create = loader ? reinterpret_cast<wv2::CreateEnvironmentFn>(reinterpret_cast<void*>(
                             GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))
                       : nullptr;
  if (create == nullptr) return base::Fail(base::Error(kNoWebView));
  std::wstring userData = base::Wide(paths::Join({defaultDataDir(), "webview"}));

  bool done = false;
  HRESULT result = E_FAIL;
  std::function<HRESULT(HRESULT, wv2::ICoreWebView2Controller*)> onController =
      [&](HRESULT hr, wv2::ICoreWebView2Controller* c) {
        result = hr;
        if (SUCCEEDED(hr) && c != nullptr) {
          c->AddRef();
          h.controller = c;
        }
        done = true;
        return S_OK;
      };
  std::function<HRESULT(HRESULT, wv2::ICoreWebView2Environment*)> onEnvironment =
      [&](HRESULT hr, wv2::ICoreWebView2Environment* env) {
        if (FAILED(hr) || env == nullptr) {
          result = hr;
          done = true;
          return S_OK;
        }
        HRESULT started =
            withCallback<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                onController,
                [&](auto* cb) { return env->CreateCoreWebView2Controller(h.hwnd, cb); });
        if (FAILED(started)) {
          result = started;
          done = true;
        }
        return S_OK;
      };
  HRESULT hr = withCallback<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      onEnvironment, [&](auto* cb) { return create(nullptr, userData.c_str(), nullptr, cb); });
  if (FAILED(hr) || !pumpUntil(done) || FAILED(result) || h.controller == nullptr ||
      FAILED(h.controller->get_CoreWebView2(&h.webview)) || h.webview == nullptr) {
    return base::Fail(base::Error(kNoWebView));
  }
  return {};
}

// Connects the view's events: the bridge, and the refusal of every navigation but the own one.
void connect(Host& h) {
  wv2::EventRegistrationToken token{};
  Host* hp = &h;
  withCallback<wv2::ICoreWebView2WebMessageReceivedEventHandler>(
      std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs*)>(
          [hp](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
            onMessage(*hp, args);
            return S_OK;
          }),
      [&](auto* cb) { return h.webview->add_WebMessageReceived(cb, &token); });
  withCallback<wv2::ICoreWebView2NavigationStartingEventHandler>(
      std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs*)>(
          [hp](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationStartingEventArgs* args) {
            bool own = hp->ownLoad;
            hp->ownLoad = false;
            if (!own) args->put_Cancel(TRUE);
            return S_OK;
          }),
      [&](auto* cb) { return h.webview->add_NavigationStarting(cb, &token); });
  withCallback<wv2::ICoreWebView2NewWindowRequestedEventHandler>(
      std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs*)>(
          [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);  // handled with no window: nothing opens
            return S_OK;
          }),
      [&](auto* cb) { return h.webview->add_NewWindowRequested(cb, &token); });
  withCallback<wv2::ICoreWebView2PermissionRequestedEventHandler>(
      std::function<HRESULT(wv2::ICoreWebView2*, wv2::ICoreWebView2PermissionRequestedEventArgs*)>(
          [](wv2::ICoreWebView2*, wv2::ICoreWebView2PermissionRequestedEventArgs* args) {
            int kind = 0;
            if (SUCCEEDED(args->get_PermissionKind(&kind)) &&
                kind == wv2::kPermissionClipboardRead) {
              args->put_State(wv2::kPermissionAllow);
            }
            return S_OK;
          }),
      [&](auto* cb) { return h.webview->add_PermissionRequested(cb, &token); });
}

base::Result<HostPtr> newHost(Handlers handlers, HostOptions opts) {
  registerClass();
  auto h = std::make_shared<Host>();
  h->opts = std::move(opts);
  h->handlers = std::move(handlers);
  h->thread = GetCurrentThreadId();
  h->script = BridgeScript(h->handlers, kBridgePoster, kBridgeReplier);
  DWORD exStyle = h->opts.Popup ? 0x88 : 0;
  DWORD style = h->opts.Popup ? 0x82000000 : 0xCF0000;
  h->hwnd = CreateWindowExW(exStyle, kWindowClass, base::Wide(h->opts.Title).c_str(), style,
                            CW_USEDEFAULT, CW_USEDEFAULT, h->opts.Width, h->opts.Height, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  if (h->hwnd == nullptr) return base::Fail(base::LastError("CreateWindowEx"));
  {
    std::lock_guard lock(hostsMu);
    hostsByHwnd[h->hwnd] = h.get();
  }
  h->self = h;
  if (UINT dpi = GetDpiForWindow(h->hwnd); dpi != 0) h->scale = dpi / 96.0;
  bool backdrop = applyChrome(h->hwnd, h->opts.Backdrop);
  if (h->opts.Popup) {
    DWORD none = 0xFFFFFFFE;
    DwmSetWindowAttribute(h->hwnd, 34, &none, sizeof none);
  } else {
    int w = static_cast<int>(h->opts.Width * h->scale),
        ht = static_cast<int>(h->opts.Height * h->scale);
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    SetWindowPos(h->hwnd, nullptr, (sw - w) / 2, (sh - ht) / 2, w, ht,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    HINSTANCE self = GetModuleHandleW(nullptr);
    SendMessageW(
        h->hwnd, WM_SETICON, ICON_SMALL,
        reinterpret_cast<LPARAM>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0)));
    SendMessageW(
        h->hwnd, WM_SETICON, ICON_BIG,
        reinterpret_cast<LPARAM>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0)));
  }
  auto failed = [&](base::Error e) {
    DestroyWindow(h->hwnd);
    h->hwnd = nullptr;
    h->self.reset();
    return base::Fail(std::move(e));
  };
  if (auto embedded = embed(*h); !embedded) return failed(embedded.error());
  logx::Printf("ui: {}: WebView2 embedded (hwnd {:#x})", h->opts.Page,
               reinterpret_cast<uintptr_t>(h->hwnd));
  wv2::ICoreWebView2Settings* settings = nullptr;
  if (SUCCEEDED(h->webview->get_Settings(&settings)) && settings != nullptr) {
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(base::Getenv("TANDREL_HALVORN_DEVTOOLS") == "1");
    settings->Release();
  }
  if (backdrop) {
    wv2::ICoreWebView2Controller2* c2 = nullptr;
    if (SUCCEEDED(h->controller->QueryInterface(wv2::ICoreWebView2Controller2::kIID,
                                                reinterpret_cast<void**>(&c2)))) {
      c2->put_DefaultBackgroundColor({0, 0, 0, 0});
      c2->Release();
    }
  }
  if (h->focusOnCreate) h->controller->MoveFocus(wv2::kMoveFocusProgrammatic);
  connect(*h);
  withCallback<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      std::function<HRESULT(HRESULT, LPCWSTR)>([](HRESULT, LPCWSTR) { return S_OK; }),
      [&](auto* cb) {
        return h->webview->AddScriptToExecuteOnDocumentCreated(base::Wide(h->script).c_str(), cb);
      });
  auto page = renderPage(h->opts.Page);
  if (!page) return failed(page.error());
  h->ownLoad = true;
  h->webview->NavigateToString(base::Wide(*page).c_str());
  fit(*h);
  RECT bounds{};
  h->controller->get_Bounds(&bounds);
  logx::Printf(
      "ui: {}: controller bounds {{Left:{} Top:{} Right:{} Bottom:{}}}, backdrop {}, page {} bytes",
      h->opts.Page, bounds.left, bounds.top, bounds.right, bounds.bottom, backdrop, page->size());
  return h;
}

void loop(Host& h) {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == kWake && msg.hwnd == nullptr) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(h.mu);
        work.swap(h.queue);
      }
      for (auto& fn : work) fn();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (h.controller) h.controller->Close();
  h.closed.Close();
  h.self.reset();
}

}  // namespace

base::Result<HostPtr> startHost(Handlers handlers, HostOptions opts) {
  std::promise<base::Result<HostPtr>> handover;
  auto result = handover.get_future();
  // Detached: the window's thread owns its host (h.self) and releases it when the window
  // closes, so nothing else could join it.
  std::thread([&handover, handlers = std::move(handlers), opts = std::move(opts)]() mutable {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto made = newHost(std::move(handlers), std::move(opts));
    HostPtr h = made ? *made : nullptr;
    handover.set_value(std::move(made));  // the caller's promise is not touched after this
    if (h) loop(*h);
    CoUninitialize();
  }).detach();
  return result.get();
}

void dispatch(const HostPtr& h, std::function<void()> fn) {
  if (!h) return;
  {
    std::lock_guard lock(h->mu);
    h->queue.push_back([h, fn = std::move(fn)] {
      if (!h->closed.Closed()) fn();
    });
  }
  PostThreadMessageW(h->thread, kWake, 0, 0);
}

bool alive(const HostPtr& h) { return h != nullptr && !h->closed.Closed() && IsWindow(h->hwnd); }

bool visible(const HostPtr& h) { return alive(h) && IsWindowVisible(h->hwnd); }

void show(Host& h, int command) {
  ShowWindow(h.hwnd, command);
  if (h.controller) h.controller->put_IsVisible(TRUE);
  fit(h);
}

void hide(Host& h) {
  if (h.controller) h.controller->put_IsVisible(FALSE);
  ShowWindow(h.hwnd, SW_HIDE);
}

void placeFlyout(Host& h) {
  POINT p{};
  GetCursorPos(&p);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST), &info);
  const RECT& w = info.rcWork;
  Rect r = FlyoutRect({p.x, p.y}, {w.left, w.top, w.right - w.left, w.bottom - w.top},
                      static_cast<int>(GetDpiForWindow(h.hwnd)));
  SetWindowPos(h.hwnd, HWND_TOPMOST, r.X, r.Y, r.Width, r.Height, SWP_SHOWWINDOW);
}

void bringToFront(Host& h) { SetForegroundWindow(h.hwnd); }

void runScript(Host& h, const std::string& script) {
  if (h.webview == nullptr) return;
  withCallback<wv2::ICoreWebView2ExecuteScriptCompletedHandler>(
      std::function<HRESULT(HRESULT, LPCWSTR)>([](HRESULT, LPCWSTR) { return S_OK; }),
      [&](auto* cb) { return h.webview->ExecuteScript(base::Wide(script).c_str(), cb); });
}

std::string bridgeScript(const Host& h) { return h.script; }

bool InitUI() {
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  return true;
}

int RunUI(std::function<int()> body) { return body(); }

}  // namespace halvorn::tray
