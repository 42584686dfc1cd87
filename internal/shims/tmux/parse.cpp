#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "shims/tmux/command.h"
#include "shims/tmux/gaps.h"

namespace halvorn::shims {

const base::Error errSilent = base::Error::Sentinel("");

std::string CommandArgs::value(char flag) const {
  auto it = flags.find(flag);
  return it == flags.end() || it->second.empty() ? "" : it->second.back();
}

std::vector<std::vector<std::string>> splitCommands(std::span<const std::string> words) {
  std::vector<std::vector<std::string>> cmds;
  std::vector<std::string> cur;
  for (const std::string& w : words) {
    if (w == ";") {
      cmds.push_back(std::move(cur));
      cur.clear();
    } else if (w.size() >= 2 && w.ends_with("\\;")) {
      cur.push_back(w.substr(0, w.size() - 2) + ";");
    } else if (w.size() >= 2 && w.back() == ';') {
      cur.push_back(w.substr(0, w.size() - 1));
      cmds.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(w);
    }
  }
  if (!cur.empty()) cmds.push_back(std::move(cur));
  return cmds;
}

base::Result<std::string> findCommand(std::string_view word) {
  for (const VocabRow& row : vocabulary()) {
    if (!row.alias.empty() && row.alias == word) return std::string(row.name);
  }
  std::vector<std::string> candidates;
  for (const VocabRow& row : vocabulary()) {
    if (row.name == word) return std::string(row.name);
    if (row.name.starts_with(word)) candidates.emplace_back(row.name);
  }
  if (candidates.size() == 1) return candidates[0];
  if (candidates.empty()) return base::Fail(tmuxError("unknown command: " + std::string(word)));
  std::sort(candidates.begin(), candidates.end());
  return base::Fail(tmuxError("ambiguous command: " + std::string(word) +
                              ", could be: " + base::Join(candidates, ", ")));
}

base::Result<CommandArgs> getopt(const CommandSpec& spec, std::span<const std::string> words) {
  CommandArgs a;
  a.name = spec.name;
  const std::string name(spec.name);
  size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "--") {
      ++i;
      break;
    }
    if (w.size() < 2 || w[0] != '-') break;
    ++i;
    for (size_t j = 1; j < w.size();) {
      char letter = w[j];
      size_t at = letter == ':' ? std::string_view::npos : spec.flags.find(letter);
      if (at == std::string_view::npos) {
        // The whole character, so a multi-byte one shows as typed.
        auto len = static_cast<size_t>(base::DecodeRune(std::string_view(w).substr(j)).size);
        return base::Fail(tmuxError("command " + name + ": unknown flag -" + w.substr(j, len)));
      }
      ++j;
      bool takesValue = at + 1 < spec.flags.size() && spec.flags[at + 1] == ':';
      if (!takesValue) {
        a.flags[letter].emplace_back();
        continue;
      }
      if (j < w.size()) {
        a.flags[letter].push_back(w.substr(j));
      } else if (i < words.size()) {
        a.flags[letter].push_back(words[i++]);
      } else {
        return base::Fail(tmuxError("command " + name + ": -" + letter + " expects an argument"));
      }
      break;
    }
  }
  a.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  auto n = static_cast<int>(std::min<size_t>(a.args.size(), 1 << 30));
  if (n < spec.min) {
    return base::Fail(tmuxError("command " + name + ": too few arguments (need at least " +
                                std::to_string(spec.min) + ")"));
  }
  if (spec.max != kAnyArguments && n > spec.max) {
    return base::Fail(tmuxError("command " + name + ": too many arguments (need at most " +
                                std::to_string(spec.max) + ")"));
  }
  return a;
}

base::Result<ParsedCommand> parseCommand(std::span<const std::string> words) {
  auto name = findCommand(words[0]);
  if (!name) {
    if (name.error().Message().starts_with("unknown")) logUnknown("tmux", words[0]);
    return base::Fail(name.error());
  }
  const CommandSpec* spec = registryFind(*name);
  if (!spec) {
    logUnknown("tmux", *name);
    return base::Fail(tmuxError("unknown command: " + *name));
  }
  auto a = getopt(*spec, words.subspan(1));
  if (!a) return base::Fail(a.error());
  return ParsedCommand{spec, std::move(*a)};
}

base::Result<std::vector<ParsedCommand>> parseList(std::span<const std::string> words) {
  std::vector<ParsedCommand> list;
  for (const auto& cmd : splitCommands(words)) {
    if (cmd.empty()) continue;
    auto p = parseCommand(cmd);
    if (!p) return base::Fail(p.error());
    list.push_back(std::move(*p));
  }
  return list;
}

}  // namespace halvorn::shims
