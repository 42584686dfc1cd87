#include "shims/tmux/testrun_test.h"

namespace halvorn::shims {

TestRun::TestRun(panes::testing::FakePanes* c, std::map<std::string, std::string> env)
    : vars(std::move(env)) {
  r.view.setClient(c);
  r.in = &in;
  r.out = &out;
  r.err = &err;
  r.env = [this](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
  r.view.setHostname("box.example.org");
}

}  // namespace halvorn::shims
