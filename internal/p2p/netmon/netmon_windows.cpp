// The interface list from IP Helper's adapter addresses, and change notifications from
// NotifyIpInterfaceChange, one native callback serving every registration of the process.
#include <winsock2.h>
#include <ws2tcpip.h>

// IP Helper's headers use the Winsock types declared above.
#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "p2p/netmon/netmon.h"

namespace halvorn::p2p::netmon {
namespace {

// GetAdaptersAddresses asks for a larger buffer when the list grew between calls; a few
// rounds settle it, more means something keeps changing and counts as a failure.
constexpr ULONG kFirstBuffer = 16 * 1024;
constexpr int kBufferRounds = 4;

std::string narrow(const wchar_t* w) {
  if (w == nullptr) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

void addIPv4(const sockaddr* sa, std::vector<std::string>& out) {
  if (sa == nullptr) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out.emplace_back(text);
  } else if (sa->sa_family == AF_INET6) {
    // IPv4-mapped IPv6 counts as IPv4; other IPv6 never enters the signature.
    auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr) &&
        inet_ntop(AF_INET, &sin6->sin6_addr.s6_addr[12], text, sizeof text)) {
      out.emplace_back(text);
    }
  }
}

// The functions to call on a change, by registration number (from 1).
struct Registry {
  std::mutex mu;  // guards fns and last
  std::map<std::uintptr_t, std::function<void()>> fns;
  std::uintptr_t last = 0;
};

// Never destroyed: a system thread may still deliver a notification while the process exits.
Registry& reg() {
  static auto* r = new Registry();
  return *r;
}

void unregister(std::uintptr_t id) {
  std::lock_guard lk(reg().mu);
  reg().fns.erase(id);
}

// Runs on a system thread: looks the registration up and calls it outside the lock (for the
// monitor that is Kick, which never blocks).
VOID WINAPI onInterfaceChange(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  std::function<void()> fn;
  {
    std::lock_guard lk(reg().mu);
    auto it = reg().fns.find(reinterpret_cast<std::uintptr_t>(context));
    if (it == reg().fns.end()) return;
    fn = it->second;
  }
  fn();
}

}  // namespace

bool listInterfaces(std::vector<Interface>& out) {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = kFirstBuffer;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int i = 0; i < kBufferRounds && rc == ERROR_BUFFER_OVERFLOW; ++i) {
    buf.assign(size, 0);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc == ERROR_NO_DATA) return true;  // no adapter at all: an empty list, not a failure
  if (rc != NO_ERROR) return false;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    Interface ifc;
    ifc.Name = narrow(a->FriendlyName);
    ifc.Up = a->OperStatus == IfOperStatusUp;
    ifc.Loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      addIPv4(u->Address.lpSockaddr, ifc.IPv4);
    }
    out.push_back(std::move(ifc));
  }
  return true;
}

std::function<void()> startNotify(std::function<void()> kick) {
  std::uintptr_t id;
  {
    std::lock_guard lk(reg().mu);
    id = ++reg().last;
    reg().fns.emplace(id, std::move(kick));
  }
  HANDLE handle = nullptr;
  DWORD rc = NotifyIpInterfaceChange(AF_UNSPEC, onInterfaceChange, reinterpret_cast<PVOID>(id),
                                     FALSE, &handle);
  if (rc != NO_ERROR) {
    unregister(id);
    return [] {};
  }
  return [handle, id] {
    CancelMibChangeNotify2(handle);
    unregister(id);
  };
}

}  // namespace halvorn::p2p::netmon
