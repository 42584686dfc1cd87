// An in-memory pane host for the engine's and the routes' tests and fuzz targets: windows with
// options, a process table and scripted screens, errors on demand, and a record of what reached
// it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "panes/client.h"
#include "sessions/sessions.h"

namespace halvorn::sessions::testing {

class FakePanes {
 public:
  std::mutex mu;
  std::vector<panes::Window> windows;  // kept in index order
  std::vector<panes::Proc> procs;
  std::map<int64_t, std::string> screens;       // what Capture answers, by window index
  std::map<std::string, base::Error> failures;  // op name -> the error it answers
  std::vector<panes::NewWindowRequest> created;
  std::vector<std::string> calls;  // "op index" in order
  bool down = false;               // connecting fails
  // Typing: what was pasted and which keys were pressed, by window, in order. Capture answers
  // the scripted screens of a window first, one a call, each then staying its screen; onInput
  // (called with the lock held, `key` empty for a paste) lets a screen answer the input.
  std::vector<std::pair<int64_t, std::string>> pastes;
  std::vector<std::pair<int64_t, std::string>> keys;
  std::map<int64_t, std::deque<std::string>> captureScript;
  std::function<void(FakePanes&, int64_t index, const std::string& key, const std::string& text)>
      onInput;
  // Called before kill, new-window, set-option and ps run, outside the lock, with the op's name:
  // lets a test change the engine while a verb or a refresh waits on the pane host.
  std::function<void(const std::string& op)> onCall;
  int connects = 0;
  int closes = 0;

  // A window at the lowest free index, like the pane host's.
  panes::Window& AddWindow(std::string name, std::string cwd, panes::OptionMap options = {});
  // A process in a window; `startSecond` orders the processes of one window.
  void AddProc(int64_t window, int64_t pid, std::string args, int64_t startSecond = 0);
  std::string Option(int64_t index, const std::string& key);
  std::vector<std::string> Calls();

  // The engine's connect function over this host.
  Engine::Connect Connector();

  // Answers `op` with its scripted failure when there is one (lock held).
  std::optional<base::Error> failure(const std::string& op);
  panes::Window* find(int64_t index);
};

}  // namespace halvorn::sessions::testing
