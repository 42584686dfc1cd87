// `tmux_format [-t TARGET] FORMAT`: what `display -p` prints for FORMAT, from the tmux core
// alone (target resolution, strftime, expansion, the printed line) against the pane host of
// the data folder. The differential tests and the benchmark compare it with real tmux.
#include <unistd.h>

#include <string>
#include <vector>

#include "panes/wire/socketclient.h"
#include "shims/stream.h"
#include "shims/strftime.h"
#include "shims/tmux/context.h"

int main(int argc, char** argv) {
  using namespace halvorn;
  std::vector<std::string> args(argv + 1, argv + argc);
  shims::CommandArgs display;
  display.name = "display-message";
  size_t i = 0;
  if (args.size() >= 2 && args[0] == "-t") {
    display.flags['t'] = {args[1]};
    i = 2;
  }
  shims::FdInput in(STDIN_FILENO);
  shims::FdOutput out(STDOUT_FILENO), err(STDERR_FILENO);
  if (i + 1 != args.size()) {
    (void)err.Write("usage: tmux_format [-t target] format\n");
    return 2;
  }
  auto c = panes::Connect();
  if (!c) {
    (void)err.Write("no server running on tandrel\n");
    return 1;
  }
  shims::CommandContext r;
  r.view.setClient(c->get());
  r.in = &in;
  r.out = &out;
  r.err = &err;
  r.utf8 = shims::clientIsUTF8(false, r.env);
  auto ctx = r.targets.targetCanFail(display);
  if (!ctx) {
    r.printErr(ctx.error());
    return 1;
  }
  std::string format = args[i];
  if (auto now = shims::localTime(r.now())) format = shims::strftime(format, *now);
  r.println(r.formats.expand(format, *ctx));
  (void)(*c)->Close();
  return 0;
}
