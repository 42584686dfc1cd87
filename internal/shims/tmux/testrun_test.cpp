#include "shims/tmux/testrun_test.h"

namespace halvorn::shims {

testRun::testRun(fakeClient* c, std::map<std::string, std::string> env) : vars(std::move(env)) {
  r.c = c;
  r.in = &in;
  r.out = &out;
  r.err = &err;
  r.env = [this](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
  r.host = "box.example.org";
}

}  // namespace halvorn::shims
