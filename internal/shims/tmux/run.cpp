#include <algorithm>
#include <chrono>

#include "base/env.h"
#include "base/strings.h"
#include "logx/logx.h"
#include "shims/tmux/commands.h"
#include "shims/tmux/context.h"
#include "shims/tmux/escape.h"
#include "shims/tmux/gaps.h"
#include "shims/tmux/platform.h"
#include "shims/tmux/tmux.h"

namespace halvorn::shims {
namespace {

constexpr std::string_view kUsage =
    "usage: tmux [-2CDhlNuVv] [-c shell-command] [-f file] [-L socket-name]\n"
    "            [-S socket-path] [-T features] [command [flags]]\n";
constexpr std::string_view kVersionLine = "tmux 3.4\n";
constexpr std::string_view kCommandVariable = "pane_current_command";
constexpr std::string_view kShellCommandRefused =
    "unknown command: -c (shell-command mode isn't supported here)\n";

}  // namespace

CommandContext::CommandContext()
    : env(base::Getenv),
      now([] { return std::chrono::system_clock::now(); }),
      environment(environmentItems) {}

int CommandContext::main(std::span<const std::string> args) {
  bool forceUTF8 = false;
  size_t i = 0;
  while (i < args.size() && args[i].size() >= 2 && args[i][0] == '-') {
    const std::string& word = args[i++];
    if (word == "--") break;
    for (size_t j = 1; j < word.size(); ++j) {
      char flag = word[j];
      switch (flag) {
        case 'L':
        case 'S':
        case 'T':
        case 'f':
        case 'c': {
          std::string value;
          if (j + 1 < word.size()) {
            value = word.substr(j + 1);
          } else if (i < args.size()) {
            value = args[i++];
          } else {
            (void)err->Write(kUsage);
            return 1;
          }
          j = word.size();
          if (flag == 'L' || flag == 'S') view.setSocket(value);
          if (flag == 'c') {
            (void)err->Write(kShellCommandRefused);
            logUnknown("tmux", "-c");
            return 1;
          }
          break;
        }
        case 'V':
          (void)out->Write(kVersionLine);
          return 0;
        case 'h':
          (void)err->Write(kUsage);
          return 0;
        case 'u':
          forceUTF8 = true;
          break;
        case '2':
        case 'C':
        case 'D':
        case 'N':
        case 'U':
        case 'd':
        case 'l':
        case 'q':
        case 'v':
          break;
        default:
          (void)err->Write(kUsage);
          return 1;
      }
    }
  }
  utf8 = clientIsUTF8(forceUTF8, env);
  std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (words.empty()) words.push_back("new-session");
  // The windows' current command costs the pane host a look at their processes: asked for
  // with the records when the command line names it; a format that reaches it otherwise (an
  // option's text under E:, display -a) asks for it window by window.
  view.setCommandWanted(std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return w.find(kCommandVariable) != std::string::npos;
  }));
  auto list = parseList(words);
  if (!list) {
    printErr(list.error());
    return 1;
  }
  for (const ParsedCommand& p : *list) {
    if (auto st = p.spec->run(*this, p.args); !st) {
      printErr(st.error());
      return 1;
    }
  }
  if (!attachTo) return 0;
  // What the commands printed comes before the window's stream.
  (void)out->Flush();
  return attach(*this, *attachTo, attachRO);
}

void CommandContext::printErr(const base::Error& e) {
  if (e == errSilent || e.Message().empty()) return;
  (void)err->Write(e.Message() + "\n");
}

void CommandContext::println(std::string_view text) {
  std::string line = visEscape(text);
  if (!utf8) line = sanitizeASCII(line);
  line += '\n';
  (void)out->Write(line);
}

bool clientIsUTF8(bool forced, const paths::EnvLookup& env) {
  if (forced || !env("TMUX").empty()) return true;
  std::string locale;
  for (std::string_view name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = env(name);
    if (!locale.empty()) break;
  }
  if (locale.empty()) return true;
  std::string upper = base::ToUpperASCII(locale);
  return upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
}

int RunTmux(panes::Client* c, std::span<const std::string> args, Input& in, Output& out,
            Output& err) {
  logx::Quiet();
  CommandContext r;
  r.view.setClient(c);
  r.in = &in;
  r.out = &out;
  r.err = &err;
  return r.main(args);
}

}  // namespace halvorn::shims
