#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <mutex>

#include "base/win32.h"
#include "host.h"
#include "tray_icons.h"
#include "trayicon.h"

namespace halvorn::tray {
namespace {

constexpr UINT kNotify = WM_APP + 1;
constexpr wchar_t kTrayClass[] = L"TandrelHalvornTray";

std::mutex mu;  // guards the icon data
NOTIFYICONDATAW icon{};
std::atomic<HWND> trayWindow{nullptr};
TrayCallbacks callbacks;
std::vector<std::string> menuLabels;
UINT taskbarCreated = 0;

HICON loadIcon(TrayState state, bool dark) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(TrayIconResource(state, dark)),
                 IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

void showMenu(HWND hwnd) {
  HMENU menu = CreatePopupMenu();
  for (size_t i = 0; i < menuLabels.size(); ++i) {
    if (menuLabels[i].empty()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING, i + 1, base::Wide(menuLabels[i]).c_str());
    }
  }
  POINT p{};
  GetCursorPos(&p);
  SetForegroundWindow(hwnd);  // so the menu closes when the user clicks elsewhere
  UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, p.x, p.y, 0,
                               hwnd, nullptr);
  DestroyMenu(menu);
  if (chosen > 0 && callbacks.MenuItem) callbacks.MenuItem(static_cast<int>(chosen - 1));
}

LRESULT CALLBACK trayProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kNotify) {
    switch (LOWORD(lp)) {
      case WM_LBUTTONUP:
        if (callbacks.Activate) callbacks.Activate();
        break;
      case WM_RBUTTONUP:
      case WM_CONTEXTMENU:
        showMenu(hwnd);
        break;
    }
    return 0;
  }
  if (msg == taskbarCreated && taskbarCreated != 0) {  // Explorer restarted: show the icon again
    std::lock_guard lock(mu);
    Shell_NotifyIconW(NIM_ADD, &icon);
    return 0;
  }
  if (msg == WM_CLOSE) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void RunTray(const std::vector<std::string>& menu, TrayCallbacks cb,
             const std::function<void()>& onReady) {
  callbacks = std::move(cb);
  menuLabels = menu;
  taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = trayProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kTrayClass;
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, kTrayClass, L"Tandrel Halvorn", 0, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
  {
    std::lock_guard lock(mu);
    icon.cbSize = sizeof icon;
    icon.hWnd = hwnd;
    icon.uID = 1;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = kNotify;
    icon.hIcon = loadIcon(trayIdle, true);
    wcsncpy(icon.szTip, L"Tandrel Halvorn", ARRAYSIZE(icon.szTip) - 1);
    Shell_NotifyIconW(NIM_ADD, &icon);
  }
  trayWindow = hwnd;
  onReady();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::lock_guard lock(mu);
  Shell_NotifyIconW(NIM_DELETE, &icon);
}

void SetTrayIcon(TrayState state, bool taskbarDark) {
  std::lock_guard lock(mu);
  icon.hIcon = loadIcon(state, taskbarDark);
  Shell_NotifyIconW(NIM_MODIFY, &icon);
}

void SetTrayTooltip(const std::string& text) {
  std::lock_guard lock(mu);
  std::wstring wide = base::Wide(text).substr(0, ARRAYSIZE(icon.szTip) - 1);
  wcsncpy(icon.szTip, wide.c_str(), ARRAYSIZE(icon.szTip) - 1);
  icon.szTip[wide.size()] = L'\0';
  Shell_NotifyIconW(NIM_MODIFY, &icon);
}

void QuitUI() {
  if (HWND hwnd = trayWindow) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace halvorn::tray
