#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "base/quote.h"
#include "base/win32.h"
#include "winopen/winopen.h"

namespace halvorn::winopen {

base::Status URL(const std::string& addr) {
  if (!IsWebAddress(addr)) {
    return base::Failf("open {}: only http and https addresses can be opened", base::Quote(addr));
  }
  // The shell hands the address to the default browser as one value: no command line is built,
  // so nothing in the address can be read as an argument.
  auto wide = base::WideNoNul(addr);
  if (!wide) return base::Fail(wide.error().Wrap("open " + base::Quote(addr)));
  // Shell handlers may be COM objects, which need COM on the calling thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) CoUninitialize();
  // Values above 32 mean the shell started the handler.
  if (r <= 32) return base::Fail(base::LastError("open " + base::Quote(addr)));
  return {};
}

}  // namespace halvorn::winopen
