// A descriptor as Winsock takes it: base::Fd and the packages' sockets keep a SOCKET in an int.
#pragma once

#include <winsock2.h>

namespace halvorn::base {

inline SOCKET Sock(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }

}  // namespace halvorn::base
