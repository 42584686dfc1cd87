// What every tmux command runs with: the invocation's streams and environment, and the parts
// it works through, each with one job: the view of the pane host, the target resolver, the
// option store and the format expander over the variables.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "paths/paths.h"
#include "shims/stream.h"
#include "shims/tmux/command.h"
#include "shims/tmux/format.h"
#include "shims/tmux/options.h"
#include "shims/tmux/paneview.h"
#include "shims/tmux/targets.h"
#include "shims/tmux/variables.h"

namespace halvorn::shims {

class CommandContext {
 public:
  CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  Input* in = nullptr;
  Output* out = nullptr;
  Output* err = nullptr;
  paths::EnvLookup env;
  bool utf8 = true;
  std::function<base::SysTime()> now;
  // The environment new windows inherit, as "NAME=value" items.
  std::function<std::vector<std::string>()> environment;

  PaneView view;
  TargetResolver targets{view, env};
  OptionStore options;
  Variables vars{view, targets, options, now};
  FormatExpander formats{vars};

  // What attach-session and new-session leave for after the command list.
  std::optional<int64_t> attachTo;
  bool attachRO = false;

  // Global flags, then the whole command list parsed, then run; the exit status.
  int main(std::span<const std::string> args);

  void printErr(const base::Error& e);
  void println(std::string_view text);
};

// Whether the terminal takes UTF-8: forced, inside tmux, or by the locale variables.
bool clientIsUTF8(bool forced, const paths::EnvLookup& env);

}  // namespace halvorn::shims
