#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "logx/logx.h"
#include "p2p/netmon/netmon.h"

namespace halvorn::p2p::netmon {
namespace {

// How often the reader looks at its stop flag while the socket is silent.
constexpr int kReaderPollMs = 200;
constexpr size_t kNetlinkBuffer = 16384;

}  // namespace

bool listInterfaces(std::vector<Interface>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::map<std::string, size_t> index;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    std::string name = a->ifa_name;
    auto it = index.find(name);
    if (it == index.end()) {
      it = index.emplace(name, out.size()).first;
      out.push_back(Interface{name, false, false, {}});
    }
    Interface& ifc = out[it->second];
    ifc.Up = ifc.Up || (a->ifa_flags & IFF_UP) != 0;
    ifc.Loopback = ifc.Loopback || (a->ifa_flags & IFF_LOOPBACK) != 0;
    if (a->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) ifc.IPv4.emplace_back(text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      // IPv4-mapped IPv6 counts as IPv4; other IPv6 never enters the signature.
      auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      if (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr) &&
          inet_ntop(AF_INET, &sin6->sin6_addr.s6_addr[12], text, sizeof text)) {
        ifc.IPv4.emplace_back(text);
      }
    }
  }
  freeifaddrs(list);
  return true;
}

std::function<void()> startNotify(std::function<void()> kick) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) {
    logx::Printf("p2p: network change notifications unavailable ({}) — polling only",
                 std::strerror(errno));
    return [] {};
  }
  sockaddr_nl sa{};
  sa.nl_family = AF_NETLINK;
  sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    logx::Printf("p2p: network change notifications unavailable ({}) — polling only",
                 std::strerror(errno));
    close(fd);
    return [] {};
  }
  auto reader = std::make_shared<std::jthread>([fd, kick = std::move(kick)](std::stop_token st) {
    std::vector<char> buf(kNetlinkBuffer);
    while (!st.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, kReaderPollMs);
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      sockaddr_nl from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = recvfrom(fd, buf.data(), buf.size(), MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        // ENOBUFS: the kernel dropped messages; something changed.
        if (errno == ENOBUFS) {
          kick();
          continue;
        }
        logx::Printf("p2p: network change notifications ended ({}) — polling only",
                     std::strerror(errno));
        break;
      }
      // Only the kernel speaks for the routing tables.
      if (fromLen != sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0) continue;
      // A message longer than the buffer was cut: something changed all the same.
      if (static_cast<size_t>(n) > buf.size() ||
          netlinkHasChange(buf.data(), static_cast<size_t>(n))) {
        kick();
      }
    }
    close(fd);
  });
  return [reader] {
    reader->request_stop();
    if (reader->joinable()) reader->join();
  };
}

}  // namespace halvorn::p2p::netmon
