#include "sessions/approvals.h"

#include "hostexec/hostexec.h"
#include "sessions/agenttool.h"
#include "sessions/records.h"
#include "settings/settings.h"

namespace halvorn::sessions {
namespace {

bool validLevel(std::string_view level) {
  return level == "ask" || level == "auto" || level == "full";
}

// Compact JSON as Codex reads its -c values: "<", ">" and "&" stay as they are.
std::string plainJSON(const base::Json& v) {
  std::string text = base::WriteJSON(v);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    std::string_view esc = std::string_view(text).substr(i, 6);
    if (esc == "\\u003c" || esc == "\\u003e" || esc == "\\u0026") {
      out += esc == "\\u003c" ? '<' : esc == "\\u003e" ? '>' : '&';
      i += 5;
    } else {
      out += text.substr(i, 2);
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string approvalsLevel(std::string_view tool) {
  std::string level;
  if (!settings::Get(settings::ApprovalsKey(tool), &level) || !validLevel(level)) {
    return std::string(settings::kDefaultApprovals);
  }
  return level;
}

base::Json Approvals() {
  base::Json out = base::Json::object();
  for (std::string_view tool : kTools) out[std::string(tool)] = approvalsLevel(tool);
  return out;
}

base::Status SetApprovals(std::string_view tool, std::string_view level) {
  if (!validLevel(level)) return base::Fail(Errorf(400, "level must be ask, auto or full"));
  if (tool == "omp" && level == "auto") {
    return base::Fail(Errorf(400, "Oh My Pi has no middle mode"));
  }
  return settings::Set(settings::ApprovalsKey(tool), base::Json(std::string(level)));
}

std::vector<std::string> ApprovalFlags(std::string_view tool) {
  std::string level = approvalsLevel(tool);
  if (level == "ask") return {};
  bool full = level == "full";
  if (tool == "claude") {
    if (full) return {"--dangerously-skip-permissions"};
    return {"--permission-mode", "auto"};
  }
  if (tool == "grok") {
    if (full) return {"--always-approve"};
    return {"--permission-mode", "auto"};
  }
  if (tool == "kimi") return {full ? "--auto" : "--yolo"};
  if (tool == "omp" && full) return {"--auto-approve"};
  return {};
}

std::vector<std::pair<std::string, std::string>> CodexOverrides() {
  std::string level = approvalsLevel("codex");
  if (level == "auto") return {{"approval_policy", "never"}, {"sandbox_mode", "workspace-write"}};
  if (level == "full") {
    return {{"approval_policy", "never"}, {"sandbox_mode", "danger-full-access"}};
  }
  return {};
}

std::vector<std::string> CodexMCPFlags() {
  const std::string prefix = "mcp_servers.delegation.";
  std::vector<std::string> entries{
      prefix + "command=" + plainJSON(hostexec::StableExecutable()),
      prefix + "args=" + plainJSON(base::Json::array({"__mcp-delegation"})),
      prefix + "env_vars=" +
          plainJSON(base::Json::array({"TMUX", "TMUX_PANE", "TANDREL_WINDOW", "TANDREL_CONTROL"})),
      prefix + "default_tools_approval_mode=" + plainJSON("approve"),
  };
  for (const auto& [key, value] : CodexOverrides()) entries.push_back(key + "=" + plainJSON(value));
  std::vector<std::string> flags;
  for (auto& e : entries) {
    flags.push_back("-c");
    flags.push_back(std::move(e));
  }
  return flags;
}

}  // namespace halvorn::sessions
