#include "sshserver/attempts.h"

namespace halvorn::sshserver {

bool AuthAttempts::Judge(bool refused, bool none) {
  bool free = requests_++ == 0 && none;
  if (refused && !free) ++refused_;
  return refused_ >= kMaxAuthTries;
}

}  // namespace halvorn::sshserver
