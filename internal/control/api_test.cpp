#include "control/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/base64.h"
#include "base/jsonbody.h"
#include "base/strings.h"
#include "panes/fake_test.h"
#include "paths/paths.h"
#include "sessions/testdirs_test.h"
#include "settings/settings.h"
#include "sysinfo/sysinfo.h"

namespace halvorn::control {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
using panes::testing::FakePanes;

const std::string kNotAvailable = R"({"error":"Not available on a native machine"})";

class FakeKeys : public Keys {
 public:
  base::Status AddAuthorizedKey(const std::string& line) override {
    std::lock_guard lock(mu);
    calls.push_back("add " + line);
    if (line == "bad") return base::Failf("not an SSH public key");
    return {};
  }
  base::Status RemoveAuthorizedKey(const std::string& ref) override {
    std::lock_guard lock(mu);
    calls.push_back("remove " + ref);
    if (ref == "9") return base::Failf("no key 9");
    return {};
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

class FakeHalvorn : public Halvorn {
 public:
  std::pair<int, base::Json> Handle(const std::string& path, const base::Json& body) override {
    return {path == "missing" ? 404 : 200, {{"path", path}, {"body", body}}};
  }
};

class RouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sessions::testing::ResetEngineFiles();
    std::string bin = sessions::testing::HomeDir() + "/.local/bin";
    fs::create_directories(bin);
    std::ofstream(bin + "/claude") << "#!/bin/sh\n";
    fs::permissions(bin + "/claude", fs::perms::owner_all);
    api = std::make_unique<API>(std::make_shared<sessions::Engine>(host.Connector()), nullptr);
  }

  // The status (200 for 0) and the reply's JSON text.
  std::pair<int, std::string> call(const std::string& method, const std::string& path,
                                   const std::string& body = "") {
    auto req = ParseRequest(method + " " + path + " HTTP/1.1\r\n\r\n", body);
    EXPECT_TRUE(req);
    if (!req) return {0, ""};
    Response resp = api->Route(*req);
    return {resp.Status == 0 ? 200 : resp.Status,
            resp.Raw ? *resp.Raw : base::WriteJSON(resp.Body)};
  }
  base::Json callJSON(const std::string& method, const std::string& path,
                      const std::string& body = "") {
    return base::ParseJSON(call(method, path, body).second);
  }

  FakePanes host;
  std::unique_ptr<API> api;
};

TEST_F(RouteTest, HealthAndFallback) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/health", 200,
       R"({"status":"ok","service":"tandrel-halvorn","debugEnabled":false,"hostOS":")" +
           std::string(kHostOS) + R"(","hostAPI":2})"},
      {"POST", "/health", 404, kNotAvailable},
      {"get", "/health", 404, kNotAvailable},
      {"GET", "/health/", 404, kNotAvailable},
      {"PUT", "/state", 404, kNotAvailable},
      {"GET", "/machines/link", 404, kNotAvailable},
      {"POST", "/vms", 404, kNotAvailable},
      {"GET", "/agent-sessions/start", 404, kNotAvailable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.method, c.path), std::make_pair(c.status, c.body))
        << c.method << " " << c.path;
  }
}

TEST_F(RouteTest, GridLayoutIsKeptAsPosted) {
  EXPECT_EQ(call("GET", "/grid-layout"), std::make_pair(200, std::string(R"({"cells":[]})")));
  EXPECT_EQ(call("POST", "/grid-layout", R"({"cells":[{"w":1,"id":"x"},2,"<"]})").second,
            R"({"ok":true})");
  EXPECT_EQ(call("GET", "/grid-layout").second, R"({"cells":[{"w":1,"id":"x"},2,"\u003c"]})");
  EXPECT_EQ(callJSON("GET", "/state")["gridLayout"]["cells"].size(), 3u);
  EXPECT_EQ(call("POST", "/grid-layout", R"({"cells":{"a":1}})").second, R"({"ok":true})");
  EXPECT_EQ(call("GET", "/grid-layout").second, R"({"cells":[]})");
}

TEST_F(RouteTest, KeysAnswerNotRunningUntilAttached) {
  for (auto [method, path] : {std::pair{"POST", "/remote/keys"}, {"DELETE", "/remote/keys/1"}}) {
    EXPECT_EQ(call(method, path, R"({"key":"ssh-ed25519 AAAA"})"),
              std::make_pair(400, std::string(R"({"error":"remote access isn't running"})")));
  }
  auto keys = std::make_shared<FakeKeys>();
  api->SetKeys(keys);
  struct Case {
    std::string method, path, body;
    int status;
    std::string reply, reached;
  } cases[] = {
      {"POST", "/remote/keys", R"({"key":"ssh-ed25519 AAAA me"})", 200, R"({"ok":true})",
       "add ssh-ed25519 AAAA me"},
      {"POST", "/remote/keys", R"({"key":7})", 200, R"({"ok":true})", "add "},
      {"POST", "/remote/keys", R"({"key":"bad"})", 400, R"({"error":"not an SSH public key"})",
       "add bad"},
      {"DELETE", "/remote/keys/", "", 200, R"({"ok":true})", "remove "},
      {"DELETE", "/remote/keys/SHA256%3Aab%2Bc+d", "", 200, R"({"ok":true})",
       "remove SHA256:ab+c+d"},
      {"DELETE", "/remote/keys/%zz%4", "", 200, R"({"ok":true})", "remove %zz%4"},
      {"DELETE", "/remote/keys/9", "", 400, R"({"error":"no key 9"})", "remove 9"},
  };
  for (const auto& c : cases) {
    keys->calls.clear();
    EXPECT_EQ(call(c.method, c.path, c.body), std::make_pair(c.status, c.reply)) << c.path;
    EXPECT_EQ(keys->calls, std::vector<std::string>{c.reached}) << c.path;
  }
  EXPECT_EQ(call("PUT", "/remote/keys").second, kNotAvailable);
}

TEST_F(RouteTest, DaemonVerbsGoToHalvornOnceAttached) {
  EXPECT_EQ(call("GET", "/halvorn/status"),
            std::make_pair(404, std::string(R"({"error":"Not available"})")));
  api->SetHalvorn(std::make_shared<FakeHalvorn>());
  EXPECT_EQ(call("POST", "/halvorn/agents/signin-state", R"({"tool":"codex"})"),
            std::make_pair(
                200, std::string(R"({"path":"agents/signin-state","body":{"tool":"codex"}})")));
  EXPECT_EQ(call("DELETE", "/halvorn/missing", "[1]"),
            std::make_pair(404, std::string(R"({"path":"missing","body":{}})")));
  EXPECT_EQ(call("GET", "/halvorn/hook").second, R"({"path":"hook","body":{}})");
  EXPECT_EQ(call("POST", "/halvorn/hook", R"({"window":1,"state":"done"})"),
            std::make_pair(200, std::string(R"({"ok":true})")))
      << "hook reports are the hook handler's, never the daemon verbs'";
}

TEST_F(RouteTest, AttachingWhileRequestsRunIsSafe) {
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::thread requests([&] {
    while (!done) {
      auto [status, body] = call("POST", "/remote/keys", R"({"key":"k"})");
      EXPECT_TRUE(status == 400 || status == 200) << body;
      answered++;
    }
  });
  while (answered < 10) std::this_thread::yield();
  api->SetKeys(std::make_shared<FakeKeys>());
  api->SetHalvorn(std::make_shared<FakeHalvorn>());
  int seen = answered;
  while (answered < seen + 10) std::this_thread::yield();
  done = true;
  requests.join();
  EXPECT_EQ(call("POST", "/remote/keys", R"({"key":"k"})").first, 200);
}

TEST_F(RouteTest, StartTakesItsKeysLenientlyAndAnswersByTheErrorRule) {
  auto started = callJSON("POST", "/agent-sessions/start", "{}");
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["window"], 0);
  std::string id = started["id"].get<std::string>();
  ASSERT_EQ(host.created.size(), 1u);
  EXPECT_EQ(host.created[0].Name, "claude");
  EXPECT_EQ(host.created[0].Cwd, sessions::testing::HomeDir());
  EXPECT_EQ(api->Engine->Session(id)->Cwd, "/home/ubuntu");

  // Wrong types count as absent; only objects and strings of the lists are passed on.
  started = callJSON("POST", "/agent-sessions/start",
                     R"({"tool":5,"cwd":"","message":["x"],"cloneURL":false,
                         "attachments":[1,"a",{"name":"n.txt","data":"eA=="}],
                         "extraArgs":["--a",2,null,"--b"]})");
  ASSERT_EQ(started["ok"], true) << started.dump();
  const auto& argv = host.created.at(1).Argv;
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[argv.size() - 3], "--a");
  EXPECT_EQ(argv[argv.size() - 2], "--b");
  EXPECT_NE(argv.back().find("_0_n.txt"), std::string::npos) << argv.back();

  struct Case {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {R"({"tool":"vim"})", 400, R"({"error":"unknown agent vim"})"},
      {R"({"cwd":"/home/ubuntu/none"})", 400,
       R"({"error":"No folder /home/ubuntu/none on this machine"})"},
      {R"({"cloneURL":"--upload-pack=x"})", 400,
       R"({"error":"Not a repository address to clone: --upload-pack=x"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("POST", "/agent-sessions/start", c.body), std::make_pair(c.status, c.reply));
  }
  host.failures.emplace("new-window", base::Error("no room"));
  EXPECT_EQ(call("POST", "/agent-sessions/start", "{}"),
            std::make_pair(500, std::string(R"({"error":"Couldn't open a window: no room"})")));
}

TEST_F(RouteTest, FoldersDefaultToTheHome) {
  fs::create_directories(sessions::testing::HomeDir() + "/b2");
  fs::create_directories(sessions::testing::HomeDir() + "/b10");
  auto home = callJSON("POST", "/agent-sessions/folders", R"({"path":7})")["folders"];
  std::vector<std::string> names = home.get<std::vector<std::string>>();
  auto b2 = std::find(names.begin(), names.end(), "b2");
  auto b10 = std::find(names.begin(), names.end(), "b10");
  ASSERT_NE(b2, names.end());
  EXPECT_LT(b2, b10);
  EXPECT_EQ(call("POST", "/agent-sessions/folders", R"({"path":"/nonexistent/x"})").second,
            R"({"folders":[]})");
}

// A stopped session of the engine with a pinned transcript holding `text`.
std::string pinnedSession(sessions::Engine& e, const std::string& text) {
  const std::string path = sessions::testing::TempDir() + "/t.jsonl";
  std::ofstream(path, std::ios::binary) << text;
  sessions::Session s;
  s.ID = "AAAAAAAA-0000-4000-8000-000000000001";
  s.Tool = "claude";
  s.Cwd = "/home/ubuntu";
  s.CreatedAt = sessions::Now();
  s.TranscriptPath = path;
  e.Put(s);
  return s.ID;
}

TEST_F(RouteTest, TranscriptRowChecksTheIdAndEncodesTheTail) {
  const std::string id = pinnedSession(*api->Engine, std::string("line\0\xff\n", 7));
  const std::string want = R"({"transcript":"bGluZQD/Cg=="})";
  struct Case {
    std::string path;
    int status;
    std::string reply;
  } cases[] = {
      {"/agent-sessions/" + id + "/transcript", 200, want},
      {"/agent-sessions/" + base::ToLowerASCII(id) + "/transcript", 200, want},
      {"/agent-sessions/%41" + id.substr(1) + "/transcript", 200, want},
      {"/agent-sessions/" + id + "/transcript?x=1", 200, want},
      {"/agent-sessions/transcript", 400, R"({"error":"Bad session id"})"},
      {"/agent-sessions/not-an-id/transcript", 400, R"({"error":"Bad session id"})"},
      {"/agent-sessions/%zz/transcript", 400, R"({"error":"Bad session id"})"},
      {"/agent-sessions/BBBBBBBB-0000-4000-8000-000000000002/transcript", 404,
       R"({"error":"No transcript"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("GET", c.path), std::make_pair(c.status, c.reply)) << c.path;
}

// Through a real server the tail is streamed piece by piece; pieces that are not whole 3-byte
// groups must carry their remainder, and the length in the head must match the body.
TEST_F(RouteTest, ServedTranscriptIsTheWholeTailInBase64) {
  const std::string sock = sessions::testing::TempDir() + "/c.sock";
  Server server([this](Request& req) { return api->Route(req); });
  ASSERT_TRUE(server.Listen(sock));
  struct Case {
    size_t size;
    bool gzip;
  } cases[] = {{0, false},
               {sessions::kTranscriptPiece + 1, false},
               {2 * sessions::kTranscriptPiece + 2, false},
               {sessions::kTranscriptPiece + 1, true}};
  for (const auto& c : cases) {
    std::string text(c.size, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 5);
    const std::string id = pinnedSession(*api->Engine, text);
    auto conn = base::DialUnix(sock, base::Clock::now() + 30s);
    ASSERT_TRUE(conn) << conn.error().Message();
    ASSERT_TRUE(conn->Write("GET /agent-sessions/" + id + "/transcript HTTP/1.1\r\n" +
                            (c.gzip ? "X-Tandrel-Gzip: 1\r\n" : "") + "\r\n"));
    std::string reply;
    char buf[65536];
    while (auto n = conn->Read(buf, base::Clock::now() + 30s)) {
      if (*n == 0) break;
      reply.append(buf, *n);
    }
    const size_t split = reply.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos) << c.size;
    const std::string head = reply.substr(0, split), body = reply.substr(split + 4);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << head;
    if (c.gzip) {
      EXPECT_NE(head.find("X-Tandrel-Gzip: 1"), std::string::npos) << head;
      EXPECT_EQ(body, Deflate(R"({"transcript":")" + base::Base64Encode(text) + R"("})"));
    } else {
      EXPECT_EQ(body, R"({"transcript":")" + base::Base64Encode(text) + R"("})") << c.size;
    }
  }
}

TEST_F(RouteTest, WorktreeRowsNeedTheirKeysAndAWorktreeFolder) {
  struct Case {
    std::string path, body;
    int status;
    std::string reply;
  } cases[] = {
      {"/agent-sessions/worktree-open", R"({"dir":"x"})", 400,
       R"({"error":"dir and branch required"})"},
      {"/agent-sessions/worktree-open", R"({"dir":"","branch":"b"})", 400,
       R"({"error":"dir and branch required"})"},
      {"/agent-sessions/worktree-open", R"({"dir":5,"branch":"b"})", 400,
       R"({"error":"dir and branch required"})"},
      {"/agent-sessions/worktree-open", R"({"dir":"/home/ubuntu","branch":"b"})", 400,
       R"({"error":"Not a Tandrel worktree"})"},
      {"/agent-sessions/worktree-open",
       R"({"dir":"/home/ubuntu/.tandrel/worktrees/../..","branch":"b"})", 400,
       R"({"error":"Not a Tandrel worktree"})"},
      {"/agent-sessions/worktree-discard", R"({"root":"/r"})", 400,
       R"({"error":"root and branch required"})"},
      {"/agent-sessions/worktree-discard", "[]", 400, R"({"error":"root and branch required"})"},
      {"/agent-sessions/worktree-discard", R"({"root":"/r","branch":"main"})", 200,
       R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("POST", c.path, c.body), std::make_pair(c.status, c.reply)) << c.body;
  }
  api->Engine->WaitBackground();
  EXPECT_TRUE(host.created.empty());
}

TEST_F(RouteTest, VerbRowSplitsTheIdAndTheVerb) {
  const std::string id = pinnedSession(*api->Engine, "x");
  const std::string unknown = R"({"error":"unknown session"})";
  struct Case {
    std::string method, path;
    int status;
    std::string reply;
  } cases[] = {
      {"POST", "/agent-sessions/" + id + "/unarchive", 200, R"({"ok":true})"},
      {"POST", "/agent-sessions/" + base::ToLowerASCII(id) + "/unarchive", 200, R"({"ok":true})"},
      {"POST", "/agent-sessions/%61" + id.substr(1) + "/branch-keep", 200, R"({"ok":true})"},
      {"POST", "/agent-sessions/" + id + "/fly/away", 501,
       R"({"error":"fly/away isn't available on a native machine"})"},
      {"POST", "/agent-sessions/" + id + "/", 501,
       R"({"error":" isn't available on a native machine"})"},
      {"POST", "/agent-sessions/BBBBBBBB-0000-4000-8000-000000000002/fly", 404, unknown},
      {"POST", "/agent-sessions/" + id, 404, kNotAvailable},
      {"POST", "/agent-sessions/not-an-id/close", 404, kNotAvailable},
      {"POST", "/agent-sessions/%zz/close", 404, kNotAvailable},
      {"GET", "/agent-sessions/" + id + "/close", 404, kNotAvailable},
      {"POST", "/agent-sessions/" + id + "/rename", 400, R"({"error":"title required"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.method, c.path, R"({"title":7})"), std::make_pair(c.status, c.reply))
        << c.method << " " << c.path;
  }
}

TEST(SplitVerbPathTest, NeedsAValidIdAndAVerb) {
  struct Case {
    std::string path;
    std::optional<std::string> id, verb;
  } cases[] = {
      {"/agent-sessions/aaaaaaaa-0000-4000-8000-000000000001/close",
       "AAAAAAAA-0000-4000-8000-000000000001", "close"},
      {"/agent-sessions/AAAAAAAA-0000-4000-8000-00000000000%31/a/b",
       "AAAAAAAA-0000-4000-8000-000000000001", "a/b"},
      {"/agent-sessions/AAAAAAAA-0000-4000-8000-000000000001/",
       "AAAAAAAA-0000-4000-8000-000000000001", ""},
      {"/agent-sessions/AAAAAAAA-0000-4000-8000-000000000001", std::nullopt, std::nullopt},
      {"/agent-sessions//close", std::nullopt, std::nullopt},
      {"/agent-sessions/AAAAAAAA-0000-4000-8000-00000000000%/close", std::nullopt, std::nullopt},
      {"/sessions/AAAAAAAA-0000-4000-8000-000000000001/close", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = SplitVerbPath(c.path);
    ASSERT_EQ(got.has_value(), c.id.has_value()) << c.path;
    if (!got) continue;
    EXPECT_EQ(got->ID, *c.id) << c.path;
    EXPECT_EQ(got->Verb, *c.verb) << c.path;
  }
}

TEST_F(RouteTest, GitStateDescribesTheSessionsFolder) {
  const std::string repo = sessions::testing::HomeDir() + "/repo";
  fs::create_directories(repo);
  fs::create_directories(sessions::testing::HomeDir() + "/plain");
  ASSERT_EQ(std::system(("cd '" + repo +
                         "' && git init -q -b trunk && git -c user.name=t -c user.email=t@e "
                         "commit -q --allow-empty -m first")
                            .c_str()),
            0);
  constexpr std::string_view kRepo = "AAAAAAAA-0000-4000-8000-00000000000A";
  constexpr std::string_view kPlain = "AAAAAAAA-0000-4000-8000-00000000000B";
  for (auto [id, cwd] : {std::pair{kRepo, "/home/ubuntu/repo"}, {kPlain, "/home/ubuntu/plain"}}) {
    sessions::Session s;
    s.ID = id;
    s.Tool = "claude";
    s.Cwd = cwd;
    s.CreatedAt = sessions::Now();
    api->Engine->Put(s);
  }
  base::Json state = callJSON("POST", "/agent-sessions/git-state",
                              R"({"id":"aaaaaaaa-0000-4000-8000-00000000000a"})");
  EXPECT_EQ(state["kind"], "repo");
  EXPECT_EQ(state["branch"], "trunk");
  EXPECT_EQ(state["branches"], base::Json::array({"trunk"}));
  EXPECT_EQ(
      call("POST", "/agent-sessions/git-state", R"({"id":"AAAAAAAA-0000-4000-8000-00000000000B"})"),
      std::make_pair(
          200, std::string(R"({"kind":"notRepo","repo":false,"branches":[],"includes":[]})")));
  for (const char* body : {"", R"({"id":"AAAAAAAA-0000-4000-8000-00000000000C"})", R"({"id":7})"}) {
    EXPECT_EQ(call("POST", "/agent-sessions/git-state", body),
              std::make_pair(404, std::string(R"({"error":"No such session"})")))
        << body;
  }
}

TEST_F(RouteTest, TypeScreenChunkAndHookRows) {
  host.AddWindow("claude", sessions::testing::HomeDir());
  host.ScreenText(0) = "> ";
  const std::string badType = R"({"typeRoute":true,"error":"target and text required"})";
  struct Case {
    std::string path, body;
    int status;
    std::string reply;
  } cases[] = {
      {"/vms/x/type", R"({"text":5,"target":{"ref":{"index":{"_0":0}}}})", 400, badType},
      {"/vms/x/type", R"({"text":"hi"})", 400, badType},
      {"/vms/x/type", R"({"text":"hi","target":{"ref":{}}})", 400, badType},
      {"/vms/type", R"({"text":"hi","target":{"ref":{"index":{"_0":4}}}})", 200,
       R"({"typeRoute":true,"output":"TANDREL_TYPE_REFUSED gone"})"},
      {"/vms/x/type", R"({"text":"","target":{"ref":{"index":{"_0":0}}}})", 200,
       R"({"typeRoute":true,"output":"TANDREL_TYPE_REFUSED shell"})"},
      {"/vms/x/screen", R"({"window":"0"})", 400, R"({"error":"window required"})"},
      {"/vms/x/screen", R"({"window":3})", 404, R"({"error":"can't find window: 3"})"},
      {"/vms/screen", R"({"window":0})", 200,
       R"({"text":"\u003e ","width":200,"height":50,"cursor":{"x":2,"y":1,"visible":true},)"
       R"("altScreen":false})"},
      {"/halvorn/hook", "", 400, R"({"error":"bad hook report"})"},
      {"/halvorn/hook", R"({"state":"working"})", 400, R"({"error":"bad hook report"})"},
      {"/halvorn/hook", R"({"window":"0","state":"working"})", 400,
       R"({"error":"bad hook report"})"},
      {"/halvorn/hook", R"({"window":0,"state":"working","agentSession":"c1"})", 200,
       R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("POST", c.path, c.body), std::make_pair(c.status, c.reply)) << c.path << c.body;
  }
  EXPECT_EQ(host.Option(0, "@tandrel_status"), "working");
  EXPECT_EQ(host.Option(0, "@tandrel_agent_session"), "c1");

  // A transcript chunk is raw bytes, empty when nothing was found.
  for (const char* path : {"/vms/x/transcript-chunk", "/vms/transcript-chunk"}) {
    auto req = ParseRequest(std::string("POST ") + path + " HTTP/1.1\r\n\r\n", R"({"window":9})");
    ASSERT_TRUE(req);
    Response resp = api->Route(*req);
    EXPECT_EQ(resp.Status == 0 ? 200 : resp.Status, 200) << path;
    EXPECT_EQ(resp.Raw, std::optional<std::string>("")) << path;
    EXPECT_EQ(resp.ContentType, "application/octet-stream") << path;
  }
  EXPECT_EQ(call("GET", "/vms/x/screen", R"({"window":0})"), std::make_pair(404, kNotAvailable));
}

TEST_F(RouteTest, TabActionsReachThePaneHostAndFailQuietly) {
  host.AddWindow("a", "/");
  host.AddWindow("b", "/");
  struct Case {
    std::string path, body;
    int status;
    std::string reply, reached;  // the pane host's call, "" for none
  } cases[] = {
      {"/sessions/x/tab", R"({"action":"select","index":1})", 200, R"({"ok":true})", "select 1"},
      {"/sessions/tab", R"({"action":"select","index":0.9})", 200, R"({"ok":true})", "select 0"},
      {"/sessions/x/tab", R"({"action":"close","index":"1"})", 200, R"({"ok":true})", ""},
      {"/sessions/x/tab", R"({"action":"close"})", 200, R"({"ok":true})", ""},
      {"/sessions/x/tab", R"({"action":"close","index":1e300})", 200, R"({"ok":true})",
       "kill 9223372036854775807"},
      {"/sessions/x/tab", R"({"action":"close","index":-1e300})", 200, R"({"ok":true})",
       "kill -9223372036854775808"},
      {"/sessions/x/tab", R"({"action":"close","index":7})", 200, R"({"ok":true})", "kill 7"},
      {"/sessions/x/tab", R"({"action":"close","index":1})", 200, R"({"ok":true})", "kill 1"},
      {"/sessions/x/tab", R"({"action":"new"})", 200, R"({"ok":true})", "new-window shell"},
      {"/sessions/x/tab", R"({"action":"open"})", 400,
       R"({"error":"action must be select, new or close"})", ""},
      {"/sessions/x/tab", R"({})", 400, R"({"error":"action must be select, new or close"})", ""},
  };
  for (const auto& c : cases) {
    size_t before = host.Calls().size();
    EXPECT_EQ(call("POST", c.path, c.body), std::make_pair(c.status, c.reply)) << c.body;
    auto calls = host.Calls();
    std::vector<std::string> reached(calls.begin() + static_cast<long>(before), calls.end());
    EXPECT_EQ(reached,
              c.reached.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.reached})
        << c.body;
  }
  EXPECT_EQ(host.windows.size(), 2u) << "window 1 closed, a shell opened";
  EXPECT_EQ(host.windows[1].Name, "shell");
}

TEST_F(RouteTest, EachDistinctTabFailureIsLoggedOnce) {
  host.AddWindow("a", "/");
  host.failures.emplace("select", base::Error("window vanished"));
  host.failures.emplace("kill", base::Error("window gone"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(call("POST", "/sessions/x/tab", R"({"action":"select","index":0})"),
              std::make_pair(200, std::string(R"({"ok":true})")));
    EXPECT_EQ(call("POST", "/sessions/x/tab", R"({"action":"close","index":0})"),
              std::make_pair(200, std::string(R"({"ok":true})")));
  }
  std::ifstream in(paths::LogFile());
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::string line :
       {"sessions: tab select: window vanished", "sessions: tab close: window gone"}) {
    size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line << " logged once: " << log;
  }
}

TEST_F(RouteTest, HostCommandAndFileRows) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string reply;
  } cases[] = {
      {"POST", "/vms/x/exec", R"({})", 400, R"({"error":"Missing 'command' field"})"},
      {"POST", "/vms/exec", R"({"argv":[1]})", 400, R"({"error":"Missing 'command' field"})"},
      {"POST", "/vms/x/file", R"({"op":{"op":"list","path":"rel"}})", 409,
       R"({"exit_code":1,"error":"path must be absolute"})"},
      {"POST", "/vms/file", R"({"op":"list"})", 409,
       R"({"exit_code":1,"error":"path must be absolute"})"},
      {"POST", "/vms/x/file", "", 409, R"({"exit_code":1,"error":"path must be absolute"})"},
      {"GET", "/vms/x/exec", R"({"command":"true"})", 404, kNotAvailable},
      {"POST", "/vms/x/exec/", R"({"command":"true"})", 404, kNotAvailable},
      {"POST", "/vm/x/file", R"({})", 404, kNotAvailable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.method, c.path, c.body), std::make_pair(c.status, c.reply))
        << c.path << " " << c.body;
  }
}

TEST_F(RouteTest, BadInputGetsTheRowsAnswerNeverACrash) {
  const std::string cases[] = {
      "",
      "not json",
      "[1,2]",
      R"({"tool":"\u00ff\ud800","cwd":"%zz"})",
      "\xff\xfe{",
      R"({"index":1e999,"action":"close"})",
      R"({"cells":[)" + std::string(2000, '['),
  };
  for (const auto& body : cases) {
    for (auto [method, path] : {std::pair{"POST", "/agent-sessions/start"},
                                {"POST", "/agent-sessions/folders"},
                                {"POST", "/sessions/%ff/tab"},
                                {"POST", "/grid-layout"},
                                {"DELETE", "/remote/keys/%"}}) {
      auto [status, reply] = call(method, path, body);
      EXPECT_TRUE(base::ParseJSON(reply).is_object()) << path << " " << body;
      EXPECT_NE(status, 0);
    }
  }
}

TEST(IdSegmentTest, StripsAndDecodesOneSegment) {
  struct Case {
    std::string path, prefix, suffix, want;
  } cases[] = {
      {"/agent-sessions/abc/transcript", "/agent-sessions/", "/transcript", "abc"},
      {"/agent-sessions/transcript", "/agent-sessions/", "/transcript", "transcript"},
      {"/remote/keys/a%20b+c%2F", "/remote/keys/", "", "a b+c/"},
      {"/remote/keys/%E2%82%AC", "/remote/keys/", "", "€"},
      {"/remote/keys/50%", "/remote/keys/", "", "50%"},
      {"/remote/keys/%g1", "/remote/keys/", "", "%g1"},
      {"other", "/remote/keys/", "", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(idSegment(c.path, c.prefix, c.suffix), c.want) << c.path;
}

TEST(SessErrTest, OnlyEngineErrorsKeepTheirStatus) {
  EXPECT_EQ(sessErr(sessions::Errorf(404, "unknown session")),
            std::make_pair(404, base::Json{{"error", "unknown session"}}));
  EXPECT_EQ(sessErr(base::Error("disk full", 400)),
            std::make_pair(500, base::Json{{"error", "disk full"}}));
  EXPECT_EQ(sessErr(sessions::Errorf(400, "x").Wrap("start")),
            std::make_pair(500, base::Json{{"error", "start: x"}}));
}

TEST(MachineNameTest, StoredNamesAreTrimmedCutAndDefaultsRemoved) {
  const std::string def = sysinfo::DefaultMachineName();
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += (i % 2 ? "é" : "x");
  struct Case {
    std::string set;
    std::string want;  // MachineName afterwards
    bool stored;
  } cases[] = {
      {"  Studio PC \n", "Studio PC", true},
      {"   ", def, false},
      {def, def, false},
      {" " + def + " ", def, false},
      {seventy, seventy.substr(0, 30 * 3), true},
  };
  for (const auto& c : cases) {
    SetMachineName("placeholder");
    SetMachineName(c.set);
    EXPECT_EQ(MachineName(), c.want) << c.set;
    std::string stored;
    EXPECT_EQ(settings::Get(settings::kMachineName, &stored), c.stored) << c.set;
  }
  ASSERT_TRUE(settings::Set(settings::kMachineName, base::Json(5)));
  EXPECT_EQ(MachineName(), def);
  ASSERT_TRUE(settings::Set(settings::kMachineName, base::Json("\u3000 Lab \t")));
  EXPECT_EQ(MachineName(), "Lab");
}

}  // namespace
}  // namespace halvorn::control
