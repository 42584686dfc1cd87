#include "tmux_role.h"

#include <unistd.h>

#include "base/socket.h"
#include "logx/logx.h"
#include "panes/wire/socketclient.h"
#include "shims/tmux/tmux.h"

namespace halvorn {

int runTmuxWith(Args args, const PanesConnect& connect) {
  logx::Quiet();
  base::IgnoreSigpipe();  // a closed pipe fails the write instead of ending the run
  shims::FdInput in(STDIN_FILENO);
  shims::FdOutput out(STDOUT_FILENO), err(STDERR_FILENO);
  auto c = connect();
  if (!c) {
    (void)err.Write("no server running on tandrel\n");
    return 1;
  }
  int status = shims::RunTmux(c->get(), args, in, out, err);
  (void)(*c)->Close();
  return status;
}

int runTmux(Args args) { return runTmuxWith(args, panes::Connect); }

}  // namespace halvorn
