// A tmux run over a scripted pane host, for the tmux tests, fuzz targets and benchmark.
#pragma once

#include <map>
#include <string>

#include "shims/fakeclient_test.h"
#include "shims/tmux/context.h"

namespace halvorn::shims {

// A run over `c` with a given environment (every other variable unset) and a fixed host name.
struct TestRun {
  explicit TestRun(panes::testing::FakePanes* c, std::map<std::string, std::string> env = {});
  StringOutput out, err;
  EmptyInput in;
  std::map<std::string, std::string> vars;
  CommandContext r;
};

}  // namespace halvorn::shims
