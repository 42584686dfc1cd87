#include <initializer_list>

#include "base/strings.h"
#include "hooks/plan.h"

namespace halvorn::hooks {
namespace {

using base::SortedJson;

// The question dialog's tool: its PreToolUse opens the pending question, PostToolUse ends it.
constexpr std::string_view kQuestionTool = "AskUserQuestion";

struct Matcher {
  std::string_view matcher;  // empty: the entry has no matcher
  std::string_view event;
};

SortedJson entries(std::string_view exe, std::initializer_list<Matcher> matchers) {
  SortedJson list = SortedJson::array();
  for (const Matcher& m : matchers) {
    SortedJson hook = {{"type", "command"}, {"command", HookCommandFor(exe, m.event)}};
    SortedJson entry = {{"hooks", SortedJson::array({hook})}};
    if (!m.matcher.empty()) entry["matcher"] = m.matcher;
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace

std::string HookCommandFor(std::string_view exe, std::string_view event) {
  return "\"" + base::ReplaceAll(exe, "\\", "/") + "\" __hook " + std::string(event);
}

SortedJson SettingsDocument(std::string_view exe) {
  // A turn ends in one of three ways, and each leaves the agent waiting for the user with no
  // question open: Stop when it finishes, StopFailure when it fails (not signed in, network
  // down, service refusing), Interrupt when the user stops it. The agent fires only one of them.
  const auto turnEnd = entries(exe, {{"", kDone}, {"", kPQClear}});
  SortedJson hooks = {
      {"Interrupt", turnEnd},
      {"Notification", entries(exe, {{"", kNeedsInput}})},
      {"PostToolUse", entries(exe, {{kQuestionTool, kPQClear}})},
      {"PreToolUse", entries(exe, {{"", kWorking}, {kQuestionTool, kPQSave}})},
      {"SessionStart", entries(exe, {{"", kDone}})},
      {"Stop", turnEnd},
      {"StopFailure", turnEnd},
      {"UserPromptSubmit", entries(exe, {{"", kWorking}})},
  };
  return {{"permissions", {{"allow", SortedJson::array({"mcp__delegation"})}}},
          {"hooks", std::move(hooks)}};
}

SortedJson MCPDocument(std::string_view exe) {
  SortedJson delegation = {
      {"command", exe},
      {"args", SortedJson::array({"__mcp-delegation"})},
      {"alwaysLoad", true},
  };
  return {{"mcpServers", {{"delegation", std::move(delegation)}}}};
}

}  // namespace halvorn::hooks
