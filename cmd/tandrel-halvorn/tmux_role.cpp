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
  shims::FdOutput stdOut(STDOUT_FILENO), stdErr(STDERR_FILENO);
  // The results go out in one write at the end, or before a message or an attach.
  shims::HeldOutput out(stdOut);
  shims::MessageOutput err(stdErr, out);
  auto c = connect();
  if (!c) {
    (void)err.Write("no server running on tandrel\n");
    return 1;
  }
  int status = shims::RunTmux(c->get(), args, in, out, err);
  (void)out.Flush();
  (void)(*c)->Close();
  return status;
}

// A run is a handful of requests: the hello rides with the first.
int runTmux(Args args) { return runTmuxWith(args, panes::ConnectQuick); }

}  // namespace halvorn
