// A tmux command line as the run reads it: the vocabulary of tmux's command names, the registry
// of emulated commands, the split on ";" and each command's flags and arguments.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace halvorn::shims {

// A failure whose text is the tmux message.
inline base::Error tmuxError(std::string text) { return base::Error(std::move(text)); }
// Fails a command without any message.
extern const base::Error errSilent;

// One parsed command: its canonical name, flags (letter to values in order) and arguments.
struct CommandArgs {
  std::string name;
  std::map<char, std::vector<std::string>> flags;
  std::vector<std::string> args;

  bool has(char flag) const { return flags.contains(flag); }
  // The last value given for `flag`; "" when the flag is absent.
  std::string value(char flag) const;
};

class CommandContext;
using CommandHandler = base::Status (*)(CommandContext& r, const CommandArgs& a);

// A row of the registry of emulated commands.
struct CommandSpec {
  std::string_view name;
  std::string_view flags;  // getopt style: a letter followed by ":" takes a value
  int min = 0;
  int max = 0;  // kAnyArguments: no limit
  CommandHandler run = nullptr;
};
inline constexpr int kAnyArguments = -1;

struct ParsedCommand {
  const CommandSpec* spec = nullptr;
  CommandArgs args;
};

// One row of tmux's command vocabulary; `alias` is empty when the command has none.
struct VocabRow {
  std::string_view name;
  std::string_view alias;
};
std::span<const VocabRow> vocabulary();
// Every emulated command, sorted by name.
std::span<const CommandSpec> registry();
const CommandSpec* registryFind(std::string_view name);

std::vector<std::vector<std::string>> splitCommands(std::span<const std::string> words);
base::Result<std::string> findCommand(std::string_view word);
base::Result<CommandArgs> getopt(const CommandSpec& spec, std::span<const std::string> words);
// One command by its name or an unambiguous prefix; an unknown or unemulated one is logged as a
// gap.
base::Result<ParsedCommand> parseCommand(std::span<const std::string> words);
// Every command of a ";"-separated list; the first failure is the result.
base::Result<std::vector<ParsedCommand>> parseList(std::span<const std::string> words);

}  // namespace halvorn::shims
