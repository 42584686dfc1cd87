#include <algorithm>

#include "base/strings.h"
#include "hostexec/rules.h"

namespace halvorn::hostexec {
namespace {

constexpr std::string_view kLang = "en_US.UTF-8";
constexpr std::string_view kTerm = "xterm-256color";

void setWhenEmpty(EditedEnv& env, std::string_view name, std::string_view value) {
  if (env.get(name).empty()) env.set(name, value);
}

std::string under(const EnvFacts& f, const std::string& root, std::string_view rest) {
  std::string sep = f.windows ? "\\" : "/";
  return root + sep + base::ReplaceAll(rest, "/", sep);
}

}  // namespace

EnvList buildCommandEnv(EnvList inherited, const std::optional<Shell>& shell, const EnvFacts& f) {
  EditedEnv env(std::move(inherited), f.windows);
  std::string inheritedPath = env.get("PATH");
  std::vector<std::string> folders{f.binDir};
  if (shell && !shell->Root.empty()) {
    folders.push_back(under(f, shell->Root, "usr/bin"));
    folders.push_back(under(f, shell->Root, "mingw64/bin"));
  }
  if (!inheritedPath.empty()) folders.push_back(inheritedPath);

  env.set("HOME", f.msysHome);
  env.set("MSYS", "winsymlinks:nativestrict");
  env.set("MSYS_NO_PATHCONV", "1");
  env.set("MSYS2_ARG_CONV_EXCL", "*");
  env.set("CHERE_INVOKING", "1");
  setWhenEmpty(env, "MSYSTEM", "MINGW64");
  env.set("BASH_ENV", f.bashEnvFile);
  if (shell) {
    env.set("TANDREL_GIT_BASH", shell->Bash);
    env.set("CLAUDE_CODE_GIT_BASH_PATH", shell->Launcher);
  }
  env.set("PATH", base::Join(folders, f.windows ? ";" : ":"));
  setWhenEmpty(env, "LANG", kLang);
  env.set("TERM", kTerm);
  env.set("TANDREL_HALVORN", f.stableExe);
  env.set("TANDREL_CONTROL", f.controlSock);
  env.del("TMUX");
  return std::move(env).entries();
}

EnvList buildAgentEnv(EnvList inherited, const std::optional<Shell>& shell, const EnvFacts& f) {
  EditedEnv env(std::move(inherited), f.windows);
  env.del("TMUX");
  env.del("TMUX_PANE");
  if (shell) env.set("CLAUDE_CODE_GIT_BASH_PATH", shell->Launcher);
  setWhenEmpty(env, "LANG", kLang);
  env.set("TERM", kTerm);
  env.set("COLORTERM", "truecolor");
  env.set("TANDREL_HALVORN", f.stableExe);
  env.set("TANDREL_CONTROL", f.controlSock);
  return std::move(env).entries();
}

std::optional<PathMerge> mergeWindowsPath(std::string_view current,
                                          const std::vector<std::string>& registryValues) {
  auto normal = [](std::string_view p) {
    while (p.ends_with('\\')) p.remove_suffix(1);
    return base::ToLowerASCII(p);
  };
  std::vector<std::string> list = splitWindowsList(current);
  std::vector<std::string> seen;
  for (const auto& p : list) seen.push_back(normal(p));
  PathMerge merge;
  for (const auto& value : registryValues) {
    for (const auto& entry : splitWindowsList(value)) {
      std::string n = normal(entry);
      if (entry.empty() || std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
      seen.push_back(n);
      list.push_back(entry);
      ++merge.added;
    }
  }
  if (merge.added == 0) return std::nullopt;
  merge.path = base::Join(list, ";");
  return merge;
}

}  // namespace halvorn::hostexec
