#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hooks/hooks.h"
#include "panes/fake_test.h"
#include "sessions/hosthandlers.h"
#include "sessions/parts.h"
#include "sessions/sessions.h"
#include "sessions/testdirs_test.h"
#include "transcripts/transcripts.h"

namespace halvorn::sessions {
namespace {

namespace fs = std::filesystem;
using panes::testing::FakePanes;

constexpr const char* kA = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kB = "BBBBBBBB-0000-4000-8000-000000000002";

void spill(const std::string& path, std::string_view text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void setModTime(const std::string& path, base::SysTime t) {
  fs::last_write_time(path, std::chrono::file_clock::from_sys(t));
}

base::SysTime second(int64_t s) { return base::SysTime(std::chrono::seconds(1700000000 + s)); }

ScreenBody screenBody(std::string_view json) {
  return base::ReadLenient<ScreenBody>(base::ParseJSON(json));
}

int count(const std::vector<std::string>& calls, std::string_view prefix) {
  return static_cast<int>(std::count_if(
      calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

class HostHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetEngineFiles(); }

  Session record(const char* id, std::optional<int64_t> window, std::string cwd = "/home/ubuntu") {
    Session s;
    s.ID = id;
    s.Tool = "claude";
    s.Cwd = std::move(cwd);
    s.WindowIndex = window;
    return s;
  }

  FakePanes host;
};

TEST_F(HostHandlersTest, HookSetsTheGivenOptionsOfItsOwnWindowOnly) {
  struct Case {
    const char* name;
    std::string pane, state, transcript, agentSession;
    std::map<std::string, std::string> want;  // the options afterwards
  } cases[] = {
      {"everything",
       "",
       "working",
       "/home/ubuntu/t.jsonl",
       "conv",
       {{"@tandrel_status", "working"},
        {"@tandrel_transcript", "/home/ubuntu/t.jsonl"},
        {"@tandrel_agent_session", "conv"}}},
      {"state only, its pane", "%1", "done", "", "", {{"@tandrel_status", "done"}}},
      {"nothing", "", "", "", "", {}},
      {"another pane's late report", "%9", "working", "/x", "y", {}},
  };
  for (const auto& c : cases) {
    FakePanes h;
    h.AddWindow("claude", testing::HomeDir());
    Engine e(h.Connector());
    (void)e.Snapshot();
    e.Hook({.Window = 0,
            .Pane = c.pane,
            .State = c.state,
            .Transcript = c.transcript,
            .AgentSession = c.agentSession});
    std::map<std::string, std::string> got;
    for (const char* k : {"@tandrel_status", "@tandrel_transcript", "@tandrel_agent_session"}) {
      if (std::string v = h.Option(0, k); !v.empty()) got[k] = v;
    }
    EXPECT_EQ(got, c.want) << c.name;
    // The next snapshot refreshes at once, even after a report that changed nothing.
    int lists = count(h.Calls(), "list");
    (void)e.Snapshot();
    EXPECT_EQ(count(h.Calls(), "list"), lists + (c.pane == "%9" ? 0 : 1)) << c.name;
  }
  // A report for a window that does not exist, or with the pane host down, changes nothing.
  FakePanes h;
  Engine e(h.Connector());
  e.Hook({.Window = 4, .State = "working"});
  e.Hook({.Window = 4, .Pane = "%5", .State = "working"});
  h.down = true;
  e.Hook({.Window = 0, .State = "working"});
  EXPECT_TRUE(h.windows.empty());
}

TEST_F(HostHandlersTest, WindowForFindsTheWindowAndItsSession) {
  host.AddWindow("claude", testing::HomeDir(), {{"@tandrel_session", kA}});
  host.AddWindow("claude", testing::HomeDir(), {{"@tandrel_session", "not-an-id"}});
  host.AddWindow("claude", testing::HomeDir(),
                 {{"@tandrel_session", "cccccccc-0000-4000-8000-000000000003"}});
  Engine e(host.Connector());
  e.Put(record(kA, 0));
  e.Put(record(kB, 2));
  struct Case {
    const char* body;
    int64_t window;  // -1: not found
    std::string session;
  } cases[] = {
      {R"({"window": 0})", 0, kA},
      {R"({"window": 0.9})", 0, kA},
      {R"({"window": 1})", 1, ""},
      {R"({"window": 2})", 2, ""},  // the option names no known session
      {R"({"window": 7})", -1, ""},
      {R"({"window": "0"})", -1, ""},
      {R"({"session": " bbbbbbbb-0000-4000-8000-000000000002 "})", 2, kB},
      {R"({"session": "BBBBBBBB-0000-4000-8000-000000000002", "window": 0})", 0, kB},
      {R"({"session": "DDDDDDDD-0000-4000-8000-000000000004"})", -1, ""},
      {R"({"session": 5, "window": 1})", 1, ""},
      {R"({})", -1, ""},
  };
  for (const auto& c : cases) {
    auto got = PartsOf(e).host.FindWindow(base::ReadLenient<WindowRef>(base::ParseJSON(c.body)));
    EXPECT_EQ(got.Found, c.window >= 0) << c.body;
    if (got.Found) {
      EXPECT_EQ(got.Window.Index, c.window) << c.body;
    }
    EXPECT_EQ(got.Session ? got.Session->ID : "", c.session) << c.body;
  }
}

TEST_F(HostHandlersTest, WindowAgentIsTheEarliestAgentAndKnowsResumes) {
  struct Proc {
    int64_t window;
    const char* args;
    int64_t start;
  };
  struct Case {
    const char* name;
    std::vector<Proc> procs;
    std::string tool;  // "" for none found
    int64_t start;
    bool resumes;
  } cases[] = {
      {"none", {{0, "bash", 0}, {1, "claude", 0}}, "", 0, false},
      {"earliest wins",
       {{0, "bash", 0}, {0, "codex", 9}, {0, "claude --continue", 5}, {0, "kimi", 7}},
       "claude",
       5,
       true},
      {"a tie keeps table order", {{0, "kimi", 3}, {0, "grok", 3}}, "kimi", 3, false},
      {"--resume", {{0, "claude --resume abc", 1}}, "claude", 1, true},
      {"--restore", {{0, "omp --restore", 1}}, "omp", 1, true},
      {"resume word", {{0, "codex resume 0199", 1}}, "codex", 1, true},
      {"resume last", {{0, "codex --yolo resume", 1}}, "codex", 1, true},
      {"resume inside a word", {{0, "codex --prompt=resumes", 1}}, "codex", 1, false},
  };
  for (const auto& c : cases) {
    FakePanes h;
    for (const auto& p : c.procs) h.AddProc(p.window, 100, p.args, p.start);
    Engine e(h.Connector());
    auto got = PartsOf(e).host.FindAgent(0);
    EXPECT_EQ(got.Found, !c.tool.empty()) << c.name;
    EXPECT_EQ(got.Tool, c.tool) << c.name;
    if (got.Found) {
      EXPECT_EQ(got.StartedAt, second(c.start)) << c.name;
      EXPECT_EQ(got.Resumes, c.resumes) << c.name;
    }
  }
  FakePanes h;
  h.failures.emplace("ps", base::Error("ps failed"));
  Engine e(h.Connector());
  EXPECT_FALSE(PartsOf(e).host.FindAgent(0).Found);
}

class ChunkTest : public HostHandlersTest {
 protected:
  void SetUp() override {
    HostHandlersTest::SetUp();
    // A folder under the home, so that it has a virtual form.
    static int n = 0;
    const std::string name = "chunk-" + std::to_string(n++);
    project = testing::HomeDir() + "/" + name;
    virt = "/home/ubuntu/" + name;
    transcript = project + "/t.jsonl";
    spill(transcript, "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
  }
  std::string chunk(Engine& e, const std::string& body) {
    const base::Json j = base::ParseJSON(body);
    return e.TranscriptChunk(base::ReadLenient<WindowRef>(j), base::ReadLenient<ChunkBody>(j));
  }
  std::string project, virt, transcript;
};

TEST_F(ChunkTest, PinnedTranscriptThroughTheWindowWithOffsets) {
  host.AddWindow("claude", project, {{"@tandrel_transcript", virt + "/t.jsonl"}});
  host.AddProc(0, 100, "claude --settings x", 0);
  Engine e(host.Connector());
  const std::string whole = chunk(e, R"({"window": 0})");
  transcripts::Chunk all = transcripts::Read(transcript, "", -1, 300000, "");
  EXPECT_EQ(whole, transcripts::Format(virt + "/t.jsonl", "", all));
  EXPECT_NE(whole.find("{\"c\":3}"), std::string::npos);
  // From a known offset: only what was appended since.
  spill(transcript, "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n{\"d\":4}\n");
  const std::string more = chunk(
      e, R"({"window": 0, "knownPath": ")" + virt + R"(/t.jsonl", "offset": 24, "bytes": 0})");
  EXPECT_EQ(more, transcripts::Format(virt + "/t.jsonl", "",
                                      transcripts::Read(transcript, transcript, 24, 300000, "")));
  EXPECT_NE(more.find("{\"d\":4}"), std::string::npos);
  EXPECT_EQ(more.find("{\"a\":1}"), std::string::npos);
  // A small budget of an earlier piece.
  EXPECT_EQ(chunk(e, R"({"window": 0, "offset": 16, "bytes": 8.9, "mode": "earlier"})"),
            transcripts::Format(virt + "/t.jsonl", "",
                                transcripts::Read(transcript, "", 16, 8, "earlier")));
}

TEST_F(ChunkTest, NothingWithoutAWindowOrSessionOrFile) {
  Engine e(host.Connector());
  EXPECT_EQ(chunk(e, "{}"), "");
  EXPECT_EQ(chunk(e, R"({"window": 3})"), "");
  host.AddWindow("bash", project);  // no transcript pinned, none in the agents' folders
  EXPECT_EQ(chunk(e, R"({"window": 0})"), "");
}

TEST_F(ChunkTest, SessionAloneLeadsToItsWindow) {
  host.AddWindow("claude", testing::HomeDir());
  host.AddWindow("claude", project, {{"@tandrel_agent_session", "conv"}});
  Engine e(host.Connector());
  Session s = record(kA, 1, "/home/ubuntu/elsewhere");
  s.TranscriptPath = virt + "/old.jsonl";  // replaced by the window's pin below
  e.Put(s);
  EXPECT_EQ(chunk(e, std::string(R"({"session": ")") + kA + "\"}"), "")
      << "the session's pin is gone and the window pins nothing";
  ASSERT_TRUE(PartsOf(e).panes.SetOption(1, "@tandrel_transcript", virt + "/t.jsonl"));
  std::string got = chunk(e, std::string(R"({"session": ")") + kA + "\"}");
  EXPECT_EQ(got, transcripts::Format(virt + "/t.jsonl", "",
                                     transcripts::Read(transcript, "", -1, 300000, "")));
}

TEST_F(ChunkTest, PendingQuestionNewerThanTheAgentOnly) {
  const std::string pq = hooks::PQFile(virt);
  struct Case {
    const char* name;
    const char* args;
    int64_t pqSecond;  // the question file's time against the agent's start at second 100
    bool shown;
  } cases[] = {
      {"written after the start", "claude", 101, true},
      {"written at the start", "claude", 100, true},
      {"older than the agent", "claude", 50, false},
      {"older, but the agent resumed", "claude --resume x", 50, true},
      {"another agent asks no questions", "codex", 101, false},
  };
  for (const auto& c : cases) {
    FakePanes h;
    h.AddWindow("claude", project, {{"@tandrel_transcript", virt + "/t.jsonl"}});
    h.AddProc(0, 100, c.args, 100);
    Engine e(h.Connector());
    spill(pq, "{\"question\":\r\n\"Proceed?\"}\n");
    setModTime(pq, second(c.pqSecond));
    // The transcript itself is newer than every floor here.
    std::string got = chunk(e, R"({"window": 0})");
    const bool shown = got.find("{\"question\":\"Proceed?\"}") != std::string::npos;
    EXPECT_EQ(shown, c.shown) << c.name << "\n" << got;
  }
  fs::remove(pq);
}

TEST_F(HostHandlersTest, ScreenRouteAnswersTheScreenOrItsHistory) {
  host.AddWindow("claude", testing::HomeDir());
  host.ScreenText(0) = "line 1\nline 2";
  Engine e(host.Connector());
  auto plain = e.ScreenRoute(screenBody(R"({"window": 0})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(base::WriteJSON(*plain), R"({"text":"line 1\nline 2","width":200,"height":50,)"
                                     R"("cursor":{"x":2,"y":1,"visible":true},"altScreen":false})");
  EXPECT_EQ(count(host.Calls(), "capture"), 0);

  struct Case {
    const char* body;
    const char* capture;  // the capture call made, "" for none
  } cases[] = {
      {R"({"window": 0, "history": true})", "capture 0 history"},
      {R"({"window": 0, "join": true})", "capture 0 join"},
      {R"({"window": 0, "history": true, "join": true})", "capture 0 history join"},
      {R"({"window": 0, "history": "yes"})", ""},
  };
  for (const auto& c : cases) {
    host.calls.clear();
    ASSERT_TRUE(e.ScreenRoute(screenBody(c.body))) << c.body;
    auto calls = host.Calls();
    if (*c.capture) {
      EXPECT_EQ(calls.back(), c.capture) << c.body;
    } else {
      EXPECT_EQ(count(calls, "capture"), 0) << c.body;
    }
  }
}

TEST_F(HostHandlersTest, ScreenRouteFailures) {
  host.AddWindow("claude", testing::HomeDir());
  Engine e(host.Connector());
  struct Case {
    const char* body;
    const char* failing;  // a pane-host operation that fails, or ""
    int status;
    std::string message;
  } cases[] = {
      {R"({})", "", 400, "window required"},
      {R"({"window": "0"})", "", 400, "window required"},
      {R"({"window": 7})", "", 404, "can't find window: 7"},
      {R"({"window": 7.8})", "", 404, "can't find window: 7"},
      {R"({"window": -3})", "", 404, "can't find window: -3"},
      {R"({"window": 0})", "screen", 404, "can't find window: 0"},
      // The window vanished between the screen and the capture.
      {R"({"window": 0, "history": true})", "capture", 404, "can't find window: 0"},
  };
  for (const auto& c : cases) {
    host.failures.clear();
    if (*c.failing) host.failures.emplace(c.failing, base::Error("can't find window: 0"));
    auto got = e.ScreenRoute(screenBody(c.body));
    ASSERT_FALSE(got) << c.body;
    auto err = Error::From(got.error());
    ASSERT_TRUE(err) << c.body;
    EXPECT_EQ(err->Status, c.status) << c.body;
    EXPECT_EQ(err->Message, c.message) << c.body;
  }
  host.failures.clear();
  host.down = true;
  Engine down(host.Connector());
  auto got = down.ScreenRoute(screenBody(R"({"window": 0})"));
  ASSERT_FALSE(got);
  EXPECT_EQ(Error::From(got.error())->Status, 404);
}

}  // namespace
}  // namespace halvorn::sessions
