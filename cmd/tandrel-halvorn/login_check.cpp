#include "login_check.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "agents/login.h"
#include "base/json.h"
#include "panes/life/lifecycle.h"

namespace halvorn {
namespace {

using namespace std::chrono_literals;

// How long the diagnostic waits for the sign-in to show its link: 60 looks 500 ms apart.
constexpr int kPolls = 60;
constexpr auto kPollGap = 500ms;
// Time for the watcher to end the window after the cancel.
constexpr auto kCleanupGrace = 1s;

void write(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

}  // namespace

int loginCheck(const std::string& tool) {
  // The sign-in window can be made even when no pane host runs yet.
  agents::SetConnectPanes(panes::EnsureHost);
  auto started = agents::StartLogin(tool);
  if (!started) {
    write(stderr, started.error().Message + "\n");
    return 1;
  }
  base::Json state = *started;
  for (int i = 0; i < kPolls; ++i) {
    state = agents::LoginState(tool);
    auto phase = state.find("phase");
    if (phase == state.end() || !phase->is_string() || phase->get<std::string>() != "starting") {
      break;
    }
    std::this_thread::sleep_for(kPollGap);
  }
  write(stdout, base::WriteJSON(state, 2) + "\n");
  agents::Cancel(tool, "");
  std::this_thread::sleep_for(kCleanupGrace);
  return 0;
}

}  // namespace halvorn
