#include <chrono>
#include <cstdlib>
#include <string>

#include "base/strings.h"
#include "base/utf8.h"
#include "ctlclient/ctlclient.h"
#include "hooks/files.h"
#include "hooks/plan.h"
#include "logx/logx.h"

namespace halvorn::hooks {
namespace {

using namespace std::chrono_literals;

// The agent waits for its hook; a daemon that is slow or stuck must not hold the agent long.
constexpr auto kReportTimeout = 5s;
// Reply text quoted in the log when the daemon refuses a report.
constexpr std::size_t kReplyQuoteLimit = 200;

std::string readInput(std::istream& in) {
  std::string raw;
  char buf[65536];
  while (raw.size() < kInputLimit && in) {
    std::size_t want = std::min(sizeof buf, kInputLimit - raw.size());
    in.read(buf, static_cast<std::streamsize>(want));
    raw.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  return raw;
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void send(const Report& report) {
  ctlclient::Reply reply = ctlclient::Do(
      "POST", "/halvorn/hook", ctlclient::Body::Value(base::ToJson(report)), kReportTimeout);
  if (!reply.Err && reply.Status == 200) return;
  std::string why =
      reply.Err ? reply.Err->Message()
                : base::ToValidUTF8(base::TrimSpace(reply.Body).substr(0, kReplyQuoteLimit));
  logx::Printf("hook: couldn't report {} for window {} (status {}): {}", report.State,
               report.Window, reply.Status, why);
}

}  // namespace

int Run(std::string_view event, std::istream& in) {
  logx::Quiet();
  std::optional<std::int64_t> window = ParseWindow(std::getenv("TANDREL_WINDOW"));
  std::string raw = readInput(in);
  base::Json input = ParseInput(raw);
  const vpath::Mapper& mapper = vpath::Default();

  if (event == kPQSave || event == kPQClear) {
    std::string folder = HookFolder(input, workingFolder(), mapper);
    if (event == kPQSave) {
      savePendingQuestion(folder, raw);
    } else {
      clearPendingQuestion(folder);
    }
    return 0;
  }
  if (!window) return 0;
  std::optional<std::string> state = ReportedState(event, input);
  if (!state) return 0;

  Report report = BuildReport(*window, envOr("TMUX_PANE"), std::move(*state), input, mapper);
  send(report);
  if (!report.Transcript.empty()) PinTranscript(report.Window, report.Pane, report.Transcript);
  return 0;
}

}  // namespace halvorn::hooks
