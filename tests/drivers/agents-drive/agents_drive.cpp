// agents-drive: the agent catalogue's detection and install for end-to-end tests and
// benchmarks.
//   agents-drive scan          runs a scan and prints the install state as indented JSON
//   agents-drive install ID... installs the agents, waits for the batch to end and prints
//                              {"state": the install state, "logs": {id: installer log}}
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agents/agents.h"
#include "base/json.h"

namespace {

using namespace halvorn;
using namespace std::chrono_literals;

// How often the install state is looked at while a batch runs.
constexpr auto kPollInterval = 50ms;

int usage() {
  std::fputs("usage: agents-drive scan | install ID...\n", stderr);
  return 2;
}

void print(const base::Json& value) { std::puts(base::WriteJSON(value, 2).c_str()); }

int install(const std::vector<std::string>& ids) {
  if (auto st = agents::Install(ids); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  base::Json state;
  do {
    std::this_thread::sleep_for(kPollInterval);
    state = agents::InstallState();
  } while (state["busy"].get<bool>());
  base::Json logs = base::Json::object();
  for (const std::string& id : ids) logs[id] = agents::Log(id);
  print(base::Json{{"state", std::move(state)}, {"logs", std::move(logs)}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args[0] == "scan" && args.size() == 1) {
    agents::Scan();
    print(agents::InstallState());
    return 0;
  }
  if (args[0] == "install") return install({args.begin() + 1, args.end()});
  return usage();
}
