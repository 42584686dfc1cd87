// A tmux run over a scripted pane host, for the tmux tests, fuzz targets and benchmark.
#pragma once

#include <map>
#include <string>

#include "shims/fakeclient_test.h"
#include "shims/tmux/run.h"

namespace halvorn::shims {

// A run over `c` with a given environment (every other variable unset) and a fixed host name.
struct testRun {
  explicit testRun(fakeClient* c, std::map<std::string, std::string> env = {});
  stringOutput out, err;
  emptyInput in;
  std::map<std::string, std::string> vars;
  tmuxRun r;
};

}  // namespace halvorn::shims
