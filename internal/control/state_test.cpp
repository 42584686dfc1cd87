#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "control/api.h"
#include "hostexec/hostexec.h"
#include "panes/fake_test.h"
#include "sessions/testdirs_test.h"
#include "settings/settings.h"
#include "sysinfo/sysinfo.h"

namespace halvorn::control {
namespace {

using panes::testing::FakePanes;

const std::string kA = "AAAAAAAA-0000-4000-8000-000000000001";

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessions::testing::ResetEngineFiles();
    (void)settings::Remove(settings::kMachineName);
  }
  API& api() {
    if (!api_) {
      api_ = std::make_unique<API>(std::make_shared<sessions::Engine>(host.Connector()), nullptr);
    }
    return *api_;
  }
  FakePanes host;
  std::unique_ptr<API> api_;
};

std::vector<std::string> keys(const base::Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(StateTest, EmptyMachineHasEveryKeyWithEmptyLists) {
  base::Json s = api().State();
  EXPECT_EQ(keys(s), (std::vector<std::string>{"version", "supportsPush", "hostKind", "hostOS",
                                               "hostAPI", "workspaces", "vms", "agentSessions",
                                               "gridLayout", "automations", "tasks",
                                               "pendingPrompts", "subscriptions", "shell"}));
  std::string name = sysinfo::DefaultMachineName();
  std::string id = api().Engine->HostID;
  EXPECT_EQ(
      base::WriteJSON(s["workspaces"]),
      fmt::format(R"([{{"id":"{}","name":"{}","accentHex":"#5E8BDE","color":"blue",)"
                  R"("tool":"claude","authMode":"subscription","state":"running",)"
                  R"("compromised":false,"memoryGB":{},"cpuCount":{},)"
                  R"("diskAllocatedBytes":0,"diskCapacityBytes":0,"hostKind":"agent-host"}}])",
                  id, name, sysinfo::memoryBytes() >> 30, sysinfo::CPUCount()));
  base::Json vm = s["vms"][0];
  EXPECT_EQ(keys(vm), (std::vector<std::string>{"id", "name", "state", "accentHex", "kubeClusterID",
                                                "ip", "uptimeSeconds", "bootedAt", "mounts", "tabs",
                                                "hostKind", "home"}));
  EXPECT_EQ(vm["bootedAt"].get<double>(), sysinfo::BootedAt());
  EXPECT_TRUE(vm["bootedAt"].is_number_float());
  vm.erase("uptimeSeconds");
  vm.erase("bootedAt");
  EXPECT_EQ(base::WriteJSON(vm),
            fmt::format(R"({{"id":"{}","name":"{}","state":"running","accentHex":"#5E8BDE",)"
                        R"("kubeClusterID":"","ip":"","mounts":[],"tabs":[],)"
                        R"("hostKind":"agent-host","home":"/home/ubuntu"}})",
                        id, name));
  s.erase("workspaces");
  s.erase("vms");
  EXPECT_EQ(
      base::WriteJSON(s),
      fmt::format(R"({{"version":1,"supportsPush":false,"hostKind":"agent-host",)"
                  R"("hostOS":"linux","hostAPI":2,"agentSessions":[],)"
                  R"("gridLayout":{{"cells":[]}},"automations":{{"automations":[],"runs":[]}},)"
                  R"("tasks":{{"tasks":[]}},"pendingPrompts":[],"subscriptions":{{}},)"
                  R"("shell":"{}"}})",
                  hostexec::FindShell() ? "ok" : "missing"));
}

TEST_F(StateTest, TabsDescribeWindowsAgentsAndDialogs) {
  std::string home = sessions::testing::HomeDir();
  host.AddWindow("shell", home);
  host.AddWindow("claude", home + "/app",
                 {{"@display", "Fix it"}, {"@tandrel_session", kA}, {"@tandrel_status", "odd"}});
  host.AddWindow("codex", home, {{"@tandrel_status", "working"}, {"@worktree", "feat"}});
  host.AddWindow("kimi", "/srv",
                 {{"@worktree", "w2"}, {"@parent_branch", "main"}, {"@root_repo", "/r"}});
  host.AddWindow("grok", home, {{"@tandrel_status", "working"}});
  host.windows[3].Alive = false;
  host.windows[3].ExitCode = 3;
  host.windows[1].Active = true;
  host.AddProc(1, 41, "claude", 10);
  host.AddProc(2, 42, "codex", 20);
  host.AddProc(3, 43, "kimi", 30);
  host.AddProc(4, 44, "grok", 40);
  host.ScreenText(4) = "Enter to confirm";
  host.ScreenText(1) = "Do you trust this folder?";

  base::Json tabs = api().State()["vms"][0]["tabs"];
  ASSERT_EQ(tabs.size(), 5u);
  EXPECT_EQ(base::WriteJSON(tabs[0]),
            R"({"index":0,"title":"shell","active":false,"cwd":"/home/ubuntu"})");
  EXPECT_EQ(base::WriteJSON(tabs[1]),
            R"({"index":1,"title":"Fix it","active":true,"cwd":"/home/ubuntu/app",)"
            R"("agentStatus":"done","agent":{"tool":"claude","pid":41,"startedAt":1700000010,)"
            R"("alive":true}})")
      << "a reported status counts over the screen, and an unknown one shows as done";
  EXPECT_EQ(base::WriteJSON(tabs[2]),
            R"({"index":2,"title":"codex","active":false,"cwd":"/home/ubuntu",)"
            R"("isWorktree":true,"worktreeBranch":"feat","agentStatus":"working",)"
            R"("agent":{"tool":"codex","pid":42,"startedAt":1700000020,"alive":true}})");
  EXPECT_EQ(base::WriteJSON(tabs[3]),
            R"({"index":3,"title":"kimi","active":false,"cwd":"/srv","isWorktree":true,)"
            R"("worktreeBranch":"w2","parentBranch":"main","rootRepo":"/r",)"
            R"("agentStatus":"done","agent":{"tool":"kimi","pid":43,"startedAt":1700000030,)"
            R"("alive":false,"exitCode":3}})");
  EXPECT_EQ(tabs[4]["agentStatus"], "working") << "a status wins over a dialog it reported";

  host.windows[4].Options.erase("@tandrel_status");
  api_.reset();  // a fresh engine refreshes at once
  tabs = api().State()["vms"][0]["tabs"];
  EXPECT_EQ(tabs[4]["agentStatus"], "needsInput");
}

TEST_F(StateTest, SessionsAndTheMachineNameComeFromOneSnapshot) {
  host.AddWindow("claude", sessions::testing::HomeDir(), {{"@tandrel_session", kA}});
  sessions::Session s;
  s.ID = kA;
  s.Tool = "claude";
  s.CreatedAt = sessions::Now();
  api().Engine->Put(s);
  SetMachineName("Lab Box");
  base::Json state = api().State();
  ASSERT_EQ(state["agentSessions"].size(), 1u);
  EXPECT_EQ(state["agentSessions"][0]["id"], kA);
  EXPECT_EQ(state["agentSessions"][0]["windowIndex"], 0);
  EXPECT_EQ(state["workspaces"][0]["name"], "Lab Box");
  EXPECT_EQ(state["vms"][0]["name"], "Lab Box");
  EXPECT_EQ(api().vmEntry(api().Engine->Snapshot())["tabs"].size(), 1u);
}

TEST_F(StateTest, PaneHostDownIsBooting) {
  host.down = true;
  base::Json state = api().State();
  EXPECT_EQ(state["workspaces"][0]["state"], "booting");
  EXPECT_EQ(state["vms"][0]["state"], "booting");
  EXPECT_EQ(state["vms"][0]["tabs"], base::Json::array());
}

TEST_F(StateTest, UptimeMovesAndBootTimeStays) {
  base::Json first = api().vmEntry({});
  int64_t up = sysinfo::UptimeSeconds();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sysinfo::UptimeSeconds() == up && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  base::Json second = api().vmEntry({});
  EXPECT_GT(second["uptimeSeconds"].get<int64_t>(), first["uptimeSeconds"].get<int64_t>());
  EXPECT_EQ(second["bootedAt"], first["bootedAt"]);
}

// A document with what moves by itself set aside: the uptime, and the times each look at the
// panes stamps on the sessions it sees (a look is due every 500 ms, so one can fall between
// two reads under load).
std::string withoutClock(base::Json doc) {
  doc["vms"][0]["uptimeSeconds"] = 0;
  for (auto& s : doc["agentSessions"]) {
    s.erase("lastSeenAt");
    s.erase("agentSeenAt");
  }
  return base::WriteJSON(doc);
}

base::Json parsed(const std::string& body) {
  bool ok = false;
  base::Json doc = base::ParseJSON(body, &ok);
  EXPECT_TRUE(ok) << body;
  return doc;
}

// Every kind of change gives a new kept document, equal to one built afresh; between changes
// the kept bytes are sent with the uptime of the moment.
TEST_F(StateTest, KeptDocumentFollowsEveryChange) {
  const std::string kB = "BBBBBBBB-0000-4000-8000-000000000002";
  const std::string home = sessions::testing::HomeDir();
  host.AddWindow("claude", home, {{"@tandrel_session", kA}});
  auto record = [](const std::string& id) {
    sessions::Session s;
    s.ID = id;
    s.Tool = "claude";
    s.Title = "Claude in home";
    s.CreatedAt = sessions::Now();
    return s;
  };
  api().Engine->Put(record(kA));
  // A hook report without values only makes the next snapshot refresh.
  auto refreshNext = [&] { api().Engine->Hook({.Window = 0}); };
  auto verb = [&](const std::string& id, const std::string& name, base::Json body) {
    ASSERT_TRUE(api().Engine->Command(id, name, base::ReadLenient<sessions::VerbBody>(body)));
  };
  auto post = [&](const std::string& path, const base::Json& body) {
    Request req;
    req.Method = "POST";
    req.Path = path;
    req.Body = body;
    EXPECT_EQ(api().Route(req).Status, 0) << path;
  };
  struct Case {
    std::string change;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"a record is stored", [&] { api().Engine->Put(record(kB)); }},
      {"a record changes",
       [&] {
         verb(kA, "nickname", {{"nickname", "Nick"}});
       }},
      {"a record goes", [&] { verb(kB, "forget", base::Json::object()); }},
      {"a window opens",
       [&] {
         host.AddWindow("shell", home);
         refreshNext();
       }},
      {"a window's option changes",
       [&] {
         host.windows[1].Options["@display"] = "Build";
         refreshNext();
       }},
      {"an agent starts",
       [&] {
         host.AddProc(0, 77, "claude");
         refreshNext();
       }},
      {"a dialog shows",
       [&] {
         host.ScreenText(0) = "Enter to confirm";
         refreshNext();
       }},
      {"an agent reports", [&] { api().Engine->Hook({.Window = 0, .State = "working"}); }},
      {"the grid is posted",
       [&] {
         post("/grid-layout", {{"cells", {{{"w", 1}}}}});
       }},
      {"the machine is renamed", [&] { SetMachineName("Lab Box"); }},
      {"the pane host stops answering",
       [&] {
         host.failures.emplace("list", base::Error("connection reset"));
         refreshNext();
       }},
  };
  std::string before = api().StateBody();
  EXPECT_EQ(withoutClock(parsed(before)), withoutClock(api().State()));
  for (const auto& c : cases) {
    c.make();
    std::string kept = api().StateBody();
    EXPECT_NE(withoutClock(parsed(kept)), withoutClock(parsed(before))) << c.change;
    EXPECT_EQ(withoutClock(parsed(kept)), withoutClock(api().State())) << c.change;
    before = kept;
  }
  int64_t up = sysinfo::UptimeSeconds();
  base::Json again = parsed(api().StateBody());
  EXPECT_EQ(withoutClock(again), withoutClock(parsed(before))) << "nothing changed";
  EXPECT_GE(again["vms"][0]["uptimeSeconds"].get<int64_t>(), up);
  EXPECT_LE(again["vms"][0]["uptimeSeconds"].get<int64_t>(), sysinfo::UptimeSeconds());
}

}  // namespace
}  // namespace halvorn::control
