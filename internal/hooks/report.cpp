#include <array>

#include "base/strings.h"
#include "base/utf8.h"
#include "hooks/plan.h"

namespace halvorn::hooks {
namespace {

// Notification kinds that ask the user for something; "idle_prompt" means the turn is over.
constexpr std::array<std::string_view, 4> kAttentionNotifications = {
    "agent_needs_input", "permission_prompt", "elicitation_dialog", "elicitation_url_dialog"};
constexpr std::string_view kIdleNotification = "idle_prompt";

}  // namespace

base::Json ParseInput(std::string_view raw) {
  // Invalid UTF-8 is read as U+FFFD rather than costing the whole input.
  bool ok = false;
  base::Json parsed = base::ParseJSON(base::ToValidUTF8(raw), &ok);
  if (!ok || !parsed.is_object()) return base::Json::object();
  return parsed;
}

std::string StringField(const base::Json& input, std::string_view key) {
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::optional<std::string> ReportedState(std::string_view event, const base::Json& input) {
  if (event != kNeedsInput) return std::string(event);
  auto it = input.find("notification_type");
  if (it == input.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::string(kNeedsInput);
  }
  const std::string& kind = it->get_ref<const std::string&>();
  if (kind == kIdleNotification) return std::string(kDone);
  for (std::string_view attention : kAttentionNotifications) {
    if (kind == attention) return std::string(kNeedsInput);
  }
  return std::nullopt;
}

Report BuildReport(std::int64_t window, std::string_view pane, std::string state,
                   const base::Json& input, const vpath::Mapper& mapper) {
  Report r;
  r.Window = window;
  r.Pane = std::string(pane);
  r.State = std::move(state);
  std::string transcript = StringField(input, "transcript_path");
  if (!transcript.empty()) r.Transcript = mapper.MustVirtual(transcript);
  r.AgentSession = StringField(input, "session_id");
  return r;
}

std::optional<std::int64_t> ParseWindow(const char* value) {
  if (value == nullptr) return std::nullopt;
  auto n = base::ParseInt(value);
  if (!n) return std::nullopt;
  return static_cast<std::int64_t>(*n);
}

std::string HookFolder(const base::Json& input, std::string_view processCwd,
                       const vpath::Mapper& mapper) {
  std::string folder = StringField(input, "cwd");
  if (folder.empty()) folder = std::string(processCwd);
  return mapper.MustVirtual(folder);
}

}  // namespace halvorn::hooks
