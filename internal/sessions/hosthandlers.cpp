#include <array>
#include <filesystem>

#include "base/wholefile.h"
#include "hooks/hooks.h"
#include "sessions/agenttool.h"
#include "sessions/bodies.h"
#include "sessions/files.h"
#include "sessions/hosthandlers.h"
#include "transcripts/transcripts.h"
#include "vpath/vpath.h"

namespace halvorn::sessions {
namespace {

// The transcript bytes a chunk request reads when it names no budget of its own.
constexpr int64_t kDefaultChunkBytes = 300000;

// Command-line words of an agent that continues an earlier conversation.
constexpr std::array<std::string_view, 3> kResumeFlags{"--resume", "--continue", "--restore"};

bool resumes(std::string_view args) {
  for (std::string_view flag : kResumeFlags) {
    if (args.find(flag) != std::string_view::npos) return true;
  }
  return (" " + std::string(args) + " ").find(" resume ") != std::string::npos;
}

std::string toReal(std::string_view virt) {
  auto real = vpath::Default().ToReal(virt);
  return real ? *real : std::string(virt);
}

// When the file was last written; none when it cannot be read.
std::optional<base::SysTime> modTime(const std::string& path) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<base::SysTime::duration>(std::chrono::file_clock::to_sys(t));
}

// The open question of an agent in `folder`, on one line; "" when there is none that the agent
// could have asked since `floor` (the epoch: any).
std::string pendingQuestion(std::string_view folder, base::SysTime floor) {
  const std::string file = hooks::PQFile(folder);
  auto written = modTime(file);
  if (!written || (floor != base::SysTime{} && *written < floor)) return "";
  auto text = base::ReadWholeFile(file);
  if (!text) return "";
  std::string question;
  question.reserve(text->size());
  for (char c : *text) {
    if (c != '\r' && c != '\n') question += c;
  }
  return question;
}

}  // namespace

void HostHandlers::Hook(const hooks::Report& r) {
  if (!r.Pane.empty()) {
    // Window indices are reused at once; pane ids never are. A late report from a window that
    // closed must not mark the window that took its index.
    auto current = panes_.Get(r.Window);
    if (!current || current->PaneID != r.Pane) return;
  }
  const std::pair<const char*, const std::string*> updates[] = {
      {"@tandrel_status", &r.State},
      {"@tandrel_transcript", &r.Transcript},
      {"@tandrel_agent_session", &r.AgentSession}};
  for (const auto& [name, value] : updates) {
    if (!value->empty()) (void)panes_.SetOption(r.Window, name, *value);
  }
  store_.MarkStale();
}

HostHandlers::WindowFor HostHandlers::FindWindow(const WindowRef& ref) {
  WindowFor out;
  int64_t index = ref.Window;
  if (!ref.Session.empty()) {
    out.Session = store_.Get(ref.Session);
    if (out.Session && index < 0 && out.Session->WindowIndex) index = *out.Session->WindowIndex;
  }
  if (index >= 0) {
    auto w = panes_.Get(index);
    out.Found = w.has_value();
    if (w) out.Window = std::move(*w);
  }
  if (out.Found && !out.Session) {
    if (std::string id = ParseUUID(windowOption(out.Window, "@tandrel_session")); !id.empty()) {
      out.Session = store_.Get(id);
    }
  }
  return out;
}

HostHandlers::WindowAgent HostHandlers::FindAgent(int64_t index) {
  const std::vector<panes::Proc> procs = panes_.ProcTable();
  const panes::Proc* first = nullptr;
  std::string tool;
  for (const auto& p : procs) {
    if (p.Window != index) continue;
    std::string t = AgentTool(p.Args);
    if (t.empty() || (first && p.StartedAt >= first->StartedAt)) continue;
    first = &p;
    tool = std::move(t);
  }
  if (!first) return {};
  return WindowAgent{tool, first->StartedAt, resumes(first->Args), true};
}

std::string HostHandlers::TranscriptChunk(const WindowRef& ref, const ChunkBody& chunk) {
  WindowFor wf = FindWindow(ref);
  std::string tool, folder, pinned, agentSession;
  base::SysTime floor{};
  if (wf.Session) {
    tool = wf.Session->Tool;
    folder = wf.Session->Cwd;
    if (wf.Session->AgentTranscriptID) agentSession = *wf.Session->AgentTranscriptID;
    if (wf.Session->TranscriptPath) pinned = toReal(*wf.Session->TranscriptPath);
  }
  if (wf.Found) {
    folder = vpath::Default().MustVirtual(wf.Window.Cwd);
    if (std::string t = windowOption(wf.Window, "@tandrel_transcript"); !t.empty())
      pinned = toReal(t);
    if (std::string a = windowOption(wf.Window, "@tandrel_agent_session"); !a.empty()) {
      agentSession = std::move(a);
    }
    if (WindowAgent agent = FindAgent(wf.Window.Index); agent.Found) {
      if (tool.empty()) tool = agent.Tool;
      if (!agent.Resumes) floor = agent.StartedAt;
    }
  }
  if (folder.empty()) return "";
  transcripts::Located file =
      transcripts::Locate(tool, toReal(folder), pinned, agentSession, floor);
  if (file.Path.empty()) return "";
  const std::string question =
      tool.empty() || tool == "claude" ? pendingQuestion(folder, floor) : "";
  const int64_t budget = chunk.Bytes > 0 ? chunk.Bytes : kDefaultChunkBytes;
  transcripts::Chunk read =
      transcripts::Read(file.Path, chunk.KnownPath.empty() ? "" : toReal(chunk.KnownPath),
                        chunk.Offset, budget, chunk.Mode);
  return transcripts::Format(vpath::Default().MustVirtual(file.Path), question, read);
}

base::Result<base::Json> HostHandlers::ScreenRoute(const ScreenBody& b) {
  if (!b.Window) return base::Fail(Errorf(400, "window required"));
  const int64_t index = *b.Window;
  const bool history = b.History, join = b.Join;
  auto screen = panes_.Ask<panes::Screen>([&](panes::Client& c) -> base::Result<panes::Screen> {
    auto s = c.Screen(index);
    if (!s || !(history || join)) return s;
    panes::CaptureOptions opts;
    opts.StartHistory = history;
    opts.Join = join;
    auto text = c.Capture(index, opts);
    if (!text) return base::Fail(text.error());
    s->Text = std::move(*text);
    return s;
  });
  if (!screen) return base::Fail(Errorf(404, "can't find window: {}", index));
  return base::Json::object({{"text", screen->Text},
                             {"width", screen->Width},
                             {"height", screen->Height},
                             {"cursor", base::Json::object({{"x", screen->CursorX},
                                                            {"y", screen->CursorY},
                                                            {"visible", screen->CursorVisible}})},
                             {"altScreen", screen->AltScreen}});
}

}  // namespace halvorn::sessions
