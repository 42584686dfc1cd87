#include "ps_role.h"

#include <unistd.h>

#include "base/socket.h"
#include "logx/logx.h"
#include "panes/wire/socketclient.h"
#include "shims/ps/ps.h"
#include "shims/python/python.h"

namespace halvorn {

int runPsWith(Args args, const PanesConnect& connect) {
  logx::Quiet();
  base::IgnoreSigpipe();  // a closed pipe fails the write instead of ending the run
  shims::FdOutput out(STDOUT_FILENO), err(STDERR_FILENO);
  auto c = connect();
  int status = shims::RunPs(c ? c->get() : nullptr, args, out, err);
  if (c) (void)(*c)->Close();
  return status;
}

// One request: the hello rides with it.
int runPs(Args args) { return runPsWith(args, panes::ConnectQuick); }

int runPython(Args args) {
  logx::Quiet();
  return shims::RunPython(args, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace halvorn
