#include <windows.h>

#include <vector>

#include "base/win32.h"
#include "host_windows.h"
#include "png.h"

namespace halvorn::tray {
namespace {

// What the screen shows in the window's rectangle, the backdrop and anything overlapping it
// included, as RGBA.
base::Result<std::string> captureWindow(HWND hwnd, int& width, int& height) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  width = r.right - r.left;
  height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return base::Fail(base::Error("window has no size"));
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, 0x40CC0020);  // SRCCOPY | CAPTUREBLT
  SelectObject(mem, old);
  BITMAPINFOHEADER head{};
  head.biSize = 40;
  head.biWidth = width;
  head.biHeight = -height;  // top down
  head.biPlanes = 1;
  head.biBitCount = 32;
  head.biCompression = BI_RGB;
  std::vector<unsigned char> bgra(static_cast<size_t>(width) * height * 4);
  GetDIBits(mem, bitmap, 0, height, bgra.data(), reinterpret_cast<BITMAPINFO*>(&head),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  std::string rgba(bgra.size(), '\0');
  for (size_t i = 0; i < bgra.size(); i += 4) {
    rgba[i] = static_cast<char>(bgra[i + 2]);
    rgba[i + 1] = static_cast<char>(bgra[i + 1]);
    rgba[i + 2] = static_cast<char>(bgra[i]);
    rgba[i + 3] = static_cast<char>(0xff);
  }
  return rgba;
}

}  // namespace

base::Status writeShot(const HostPtr& h, const std::string& file) {
  int width = 0, height = 0;
  auto rgba = captureWindow(h->hwnd, width, height);
  if (!rgba) return base::Fail(rgba.error());
  std::string png = EncodePNG(width, height, *rgba);
  HANDLE f = CreateFileW(base::Wide(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return base::Fail(base::Error(""));
  DWORD written = 0;
  bool ok = WriteFile(f, png.data(), static_cast<DWORD>(png.size()), &written, nullptr) &&
            written == png.size();
  CloseHandle(f);
  if (!ok) return base::Fail(base::Error(""));
  return {};
}

}  // namespace halvorn::tray
