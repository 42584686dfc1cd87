// The login requests of one connection, counted as OpenSSH counts them against MaxAuthTries, so
// a client cannot try key after key on one handshake.
#pragma once

namespace halvorn::sshserver {

// OpenSSH's default MaxAuthTries.
inline constexpr int kMaxAuthTries = 6;

class AuthAttempts {
 public:
  // One login request and whether it was refused; true once kMaxAuthTries have been refused, and
  // the connection is to end. A first request of the method "none" (a client asking which
  // methods there are) is free.
  bool Judge(bool refused, bool none);

 private:
  int requests_ = 0;
  int refused_ = 0;
};

}  // namespace halvorn::sshserver
