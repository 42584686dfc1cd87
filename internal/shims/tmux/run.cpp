#include <re2/re2.h>

#include <algorithm>
#include <chrono>

#include "base/strings.h"
#include "logx/logx.h"
#include "shims/tmux/escape.h"
#include "shims/tmux/tmux.h"
#include "shims/strftime.h"
#include "shims/system.h"
#include "shims/tmux/run.h"
#include "shims/tmux/commands.h"
#include "shims/tmux/platform.h"

namespace halvorn::shims {
namespace {

constexpr std::string_view kUsage =
    "usage: tmux [-2CDhlNuVv] [-c shell-command] [-f file] [-L socket-name]\n"
    "            [-S socket-path] [-T features] [command [flags]]\n";
constexpr std::string_view kVersionLine = "tmux 3.4\n";
constexpr std::string_view kShellCommandRefused =
    "unknown command: -c (shell-command mode isn't supported here)\n";

}  // namespace

const base::Error errSilent = base::Error::Sentinel("");

std::string cmdArgs::value(char flag) const {
  auto it = flags.find(flag);
  return it == flags.end() || it->second.empty() ? "" : it->second.back();
}

tmuxRun::tmuxRun()
    : env(processEnv),
      now([] { return std::chrono::system_clock::now(); }),
      environment(environmentItems) {}
tmuxRun::~tmuxRun() = default;

int tmuxRun::main(std::span<const std::string> args) {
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
          if (flag == 'L' || flag == 'S') socket = value;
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
  auto list = parseList(words);
  if (!list) {
    printErr(list.error());
    return 1;
  }
  for (const parsedCmd& p : *list) {
    if (auto st = p.spec->run(*this, p.args); !st) {
      printErr(st.error());
      return 1;
    }
  }
  if (attachTo) return attach(*this, *attachTo, attachRO);
  return 0;
}

void tmuxRun::printErr(const base::Error& e) {
  if (e == errSilent || e.Message().empty()) return;
  (void)err->Write(e.Message() + "\n");
}

void tmuxRun::println(std::string_view text) {
  std::string line = visEscape(text);
  if (!utf8) line = sanitizeASCII(line);
  line += '\n';
  (void)out->Write(line);
}

base::Error tmuxRun::noServer() const { return tmuxError("no server running on " + socketPath()); }

std::string tmuxRun::socketPath() const {
  if (socket.find('/') != std::string::npos) return socket;
  return "/tmp/tmux-1000/" + socket;
}

base::Result<std::span<const panes::Window>> tmuxRun::all() {
  if (!winsOK) {
    winsOK = true;
    auto list =
        c ? c->List(true) : base::Result<std::vector<panes::Window>>(base::Fail(noServer()));
    if (list) {
      std::stable_sort(list->begin(), list->end(),
                       [](const auto& a, const auto& b) { return a.Index < b.Index; });
      wins = std::make_shared<const std::vector<panes::Window>>(std::move(*list));
      vis_.clear();
      for (const panes::Window& w : *wins) {
        if (!w.Hidden) vis_.push_back(&w);
      }
    } else {
      winsErr = list.error();
    }
  }
  if (winsErr) return base::Fail(noServer());
  return std::span<const panes::Window>(*wins);
}

base::Result<std::span<const panes::Window* const>> tmuxRun::visible() {
  if (auto a = all(); !a) return base::Fail(a.error());
  return std::span<const panes::Window* const>(vis_);
}

base::Result<std::span<const panes::ClientInfo>> tmuxRun::clients() {
  if (!clsOK) {
    if (!c) return base::Fail(noServer());
    auto list = c->ListClients();
    if (!list) return base::Fail(noServer());
    cls = std::move(*list);
    std::stable_sort(cls.begin(), cls.end(),
                     [](const auto& a, const auto& b) { return a.ID < b.ID; });
    clsOK = true;
  }
  return std::span<const panes::ClientInfo>(cls);
}

void tmuxRun::invalidate() {
  wins.reset();
  vis_.clear();
  winsErr.reset();
  winsOK = false;
  cls.clear();
  clsOK = false;
}

std::string tmuxRun::hostname() {
  if (!host) {
    host = systemHostName();
    if (host->empty()) host = "localhost";
  }
  return *host;
}

std::string tmuxRun::sessionCreated() {
  std::optional<base::SysTime> earliest;
  if (auto list = all()) {
    for (const panes::Window& w : *list) {
      if (w.StartedAt == base::SysTime{}) continue;
      if (!earliest || w.StartedAt < *earliest) earliest = w.StartedAt;
    }
  }
  return std::to_string(unixSeconds(earliest.value_or(now())));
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
  tmuxRun r;
  r.c = c;
  r.in = &in;
  r.out = &out;
  r.err = &err;
  return r.main(args);
}

}  // namespace halvorn::shims
