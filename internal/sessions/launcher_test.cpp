#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/base64.h"
#include "base/strings.h"
#include "base/wholefile.h"
#include "hostexec/hostexec.h"
#include "hostexec/testtar_test.h"
#include "panes/fake_test.h"
#include "paths/paths.h"
#include "sessions/approvals.h"
#include "sessions/files.h"
#include "sessions/parts.h"
#include "sessions/sessions.h"
#include "sessions/testdirs_test.h"
#include "settings/settings.h"
#include "vpath/vpath.h"

namespace halvorn::sessions {
namespace {

namespace fs = std::filesystem;
using panes::testing::FakePanes;
using Args = std::vector<std::string>;

const char* const kNotInstalled =
    " isn't installed on this machine. Install it from Agents in the Tandrel Halvorn menu.";

// Stand-in agent programs where the catalogue looks for them.
std::string installAgent(const std::string& tool) {
  std::string dir = testing::HomeDir() + "/.local/bin";
  fs::create_directories(dir);
  std::string path = dir + "/" + tool;
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

void setLevel(const std::string& tool, std::optional<std::string> level) {
  if (level) {
    ASSERT_TRUE(settings::Set("approvals." + tool, base::Json(*level)));
  } else {
    ASSERT_TRUE(settings::Remove("approvals." + tool));
  }
}

Args plus(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetEngineFiles();
    for (const char* t : {"claude", "codex", "grok", "kimi", "omp"}) {
      paths_[t] = installAgent(t);
      setLevel(t, std::nullopt);
    }
  }
  std::map<std::string, std::string> paths_;
  FakePanes host;
};

TEST_F(LaunchTest, ArgumentListPerAgentLevelAndResume) {
  const Args claudeWiring{"--settings", paths::ClaudeSettings(),
                          "--mcp-config=" + paths::ClaudeMCPConfig()};
  const Args codexWiring = CodexMCPFlags();
  struct Case {
    std::string tool;
    std::optional<std::string> level, resume;
    Args want;  // after the program itself
  } cases[] = {
      {"claude", std::nullopt, std::nullopt, claudeWiring},
      {"claude", "auto", "", plus(claudeWiring, {"--continue", "--permission-mode", "auto"})},
      {"claude", "full", "conv-9",
       plus(claudeWiring, {"--resume", "conv-9", "--dangerously-skip-permissions"})},
      {"claude", "everything", std::nullopt, claudeWiring},
      {"codex", std::nullopt, "", plus(codexWiring, {"resume", "--last"})},
      {"codex", std::nullopt, "r-1", plus(codexWiring, {"resume", "r-1"})},
      {"grok", "auto", "x", {"--permission-mode", "auto"}},
      {"grok", "full", std::nullopt, {"--always-approve"}},
      {"kimi", "auto", "", {"--yolo"}},
      {"kimi", "full", std::nullopt, {"--auto"}},
      {"omp", "auto", std::nullopt, {}},
      {"omp", "full", std::nullopt, {"--auto-approve"}},
  };
  Engine e(host.Connector());
  for (const auto& c : cases) {
    setLevel(c.tool, c.level);
    auto argv = PartsOf(e).launcher.Launch(c.tool, std::nullopt, c.resume, "", {});
    ASSERT_TRUE(argv) << c.tool;
    EXPECT_EQ(*argv, plus({paths_[c.tool]}, c.want)) << c.tool << " " << c.level.value_or("-");
  }
  setLevel("kimi", "full");
  auto withMessage = PartsOf(e).launcher.Launch("kimi", "look at /home/ubuntu/a.txt", std::nullopt,
                                                "", {"-x", "'"});
  ASSERT_TRUE(withMessage);
  EXPECT_EQ(*withMessage, (Args{paths_["kimi"], "--auto", "-x", "'",
                                "look at " + testing::HomeDir() + "/a.txt"}));
}

TEST_F(LaunchTest, CodexFlagsCarryTheDelegationServerAndTheLevel) {
  const std::string exe = hostexec::StableExecutable();
  const Args wiring{
      "-c",
      "mcp_servers.delegation.command=\"" + exe + "\"",
      "-c",
      R"(mcp_servers.delegation.args=["__mcp-delegation"])",
      "-c",
      R"(mcp_servers.delegation.env_vars=["TMUX","TMUX_PANE","TANDREL_WINDOW","TANDREL_CONTROL"])",
      "-c",
      R"(mcp_servers.delegation.default_tools_approval_mode="approve")"};
  setLevel("codex", "ask");
  EXPECT_EQ(CodexMCPFlags(), wiring);
  setLevel("codex", "auto");
  EXPECT_EQ(CodexMCPFlags(), plus(wiring, {"-c", R"(approval_policy="never")", "-c",
                                           R"(sandbox_mode="workspace-write")"}));
  setLevel("codex", "full");
  EXPECT_EQ(CodexMCPFlags(), plus(wiring, {"-c", R"(approval_policy="never")", "-c",
                                           R"(sandbox_mode="danger-full-access")"}));
  EXPECT_TRUE(ApprovalFlags("codex").empty());
}

TEST_F(LaunchTest, ApprovalsAreCheckedAndStored) {
  struct Case {
    std::string tool, level;
    std::string error;  // "" for success
  } cases[] = {
      {"claude", "full", ""},
      {"omp", "full", ""},
      {"omp", "auto", "Oh My Pi has no middle mode"},
      {"kimi", "yolo", "level must be ask, auto or full"},
      {"kimi", "", "level must be ask, auto or full"},
      {"someone", "auto", ""},
  };
  for (const auto& c : cases) {
    base::Status st = SetApprovals(c.tool, c.level);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.tool;
      EXPECT_EQ(approvalsLevel(c.tool), c.level);
    } else {
      ASSERT_FALSE(st) << c.tool << " " << c.level;
      EXPECT_EQ(Error::From(st.error())->Status, 400);
      EXPECT_EQ(st.error().Message(), c.error);
    }
  }
  ASSERT_TRUE(settings::Set("approvals.grok", base::Json(3)));
  EXPECT_EQ(base::WriteJSON(Approvals()),
            R"({"claude":"full","codex":"ask","grok":"ask","kimi":"ask","omp":"full"})");
}

TEST_F(LaunchTest, CloneRunsThroughBashWithEveryValueQuoted) {
  Engine e(host.Connector());
  auto argv = PartsOf(e).launcher.Launch("claude", "it's /home/ubuntu", std::nullopt,
                                         "https://example.com/team/re'po.git/", {});
  ASSERT_TRUE(argv);
  auto shell = hostexec::FindShell();
  ASSERT_TRUE(shell);
  ASSERT_EQ(argv->size(), 5u);
  EXPECT_EQ((Args{(*argv)[0], (*argv)[1], (*argv)[2], (*argv)[3]}),
            (Args{shell->Bash, "--noprofile", "--norc", "-c"}));
  EXPECT_EQ((*argv)[4],
            "git clone -- 'https://example.com/team/re'\\''po.git/' 're'\\''po' && cd -- "
            "'re'\\''po' && exec '" +
                paths_["claude"] + "' '--settings' '" + paths::ClaudeSettings() +
                "' '--mcp-config=" + paths::ClaudeMCPConfig() + "' 'it'\\''s " +
                testing::HomeDir() + "'");
}

TEST_F(LaunchTest, CloneFolderComesFromTheAddressOrIsRefused) {
  struct Case {
    std::string url, folder;  // folder "" when refused
  } cases[] = {
      {"https://h/x/repo.git", "repo"},
      {"https://h/x/repo.git/", "repo"},
      {"git@h:team/app", "app"},
      {R"(C:\src\lib.git)", "lib"},
      {"https://h/x/a.git.git", "a.git"},
      {"https://h/x/.gitx", ".gitx"},
      {"https://h/x/.git", ""},
      {"https://h/x/..", ""},
      {"https://h/x/.", ""},
      {"--upload-pack=touch /tmp/x", ""},
      {"-", ""},
  };
  for (const auto& c : cases) {
    auto f = CloneFolder(c.url);
    if (c.folder.empty()) {
      ASSERT_FALSE(f) << c.url;
      EXPECT_EQ(f.error().Message(), "Not a repository address to clone: " + c.url);
      EXPECT_EQ(Error::From(f.error())->Status, 400);
    } else {
      ASSERT_TRUE(f) << c.url;
      EXPECT_EQ(*f, c.folder);
    }
  }
}

TEST_F(LaunchTest, StartRecordsTheSessionAndOpensItsWindow) {
  fs::create_directories(testing::HomeDir() + "/proj");
  Engine e(host.Connector());
  auto started =
      e.Start({.Tool = "claude", .Cwd = "/home/ubuntu/proj", .ExtraArgs = {"--model", "x"}});
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(started->Window, 0);
  ASSERT_EQ(host.created.size(), 1u);
  const panes::NewWindowRequest& req = host.created[0];
  EXPECT_EQ(req.Name, "claude");
  EXPECT_EQ(req.Cwd, testing::HomeDir() + "/proj");
  EXPECT_EQ(req.Argv, (Args{paths_["claude"], "--settings", paths::ClaudeSettings(),
                            "--mcp-config=" + paths::ClaudeMCPConfig(), "--model", "x"}));
  EXPECT_EQ(req.Env, hostexec::AgentEnv());
  EXPECT_EQ(req.Options,
            (panes::OptionMap{{"@display", "Claude in proj"}, {"@tandrel_session", started->ID}}));
  auto s = e.Session(started->ID);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ProfileID, e.HostID);
  EXPECT_EQ(s->Tool, "claude");
  EXPECT_EQ(s->Title, "Claude in proj");
  EXPECT_EQ(s->Cwd, "/home/ubuntu/proj");
  EXPECT_EQ(s->WindowIndex, 0);
  EXPECT_TRUE(s->LaunchingSince);
  EXPECT_EQ(s->LaunchDisplay, "Claude in proj");
  EXPECT_FALSE(s->OpeningMessage);
  EXPECT_FALSE(s->CloneURL);

  // A second start gets its own window and record.
  auto second = e.Start({.Tool = "kimi", .Cwd = "~", .Message = "Fix the tests\nplease"});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Window, 1);
  EXPECT_EQ(e.Session(second->ID)->Title, "Fix the tests");
  EXPECT_EQ(e.Session(second->ID)->OpeningMessage, "Fix the tests\nplease");
  EXPECT_EQ(host.created[1].Argv.back(), "Fix the tests\nplease");
}

TEST_F(LaunchTest, StartFailuresRecordNothing) {
  std::string file = testing::TempDir() + "/plain";
  std::ofstream(file) << "x";
  fs::remove(paths_["grok"]);
  struct Case {
    std::string tool, folder, clone;
    int status;
    std::string error;
  } cases[] = {
      {"vim", "~", "", 400, "unknown agent vim"},
      {"Claude", "~", "", 400, "unknown agent Claude"},
      {"grok", "~", "", 400, std::string("Grok Build") + kNotInstalled},
      {"claude", "//server/share", "", 400, vpath::ErrNetworkPath.Message()},
      {"claude", "/home/ubuntu/a\"b", "", 400,
       "/home/ubuntu/a\"b: " + vpath::ErrBadFolderName.Message()},
      {"claude", "/home/ubuntu/nowhere", "", 400, "No folder /home/ubuntu/nowhere on this machine"},
      {"claude", file, "", 400, "No folder " + file + " on this machine"},
      {"claude", "/home/ubuntu/c1", "-u", 400, "Not a repository address to clone: -u"},
      {"claude", "/home/ubuntu/c2", "https://h/..", 400,
       "Not a repository address to clone: https://h/.."},
  };
  Engine e(host.Connector());
  for (const auto& c : cases) {
    auto r = e.Start({.Tool = c.tool, .Cwd = c.folder, .CloneURL = c.clone});
    ASSERT_FALSE(r) << c.tool << " " << c.folder;
    auto err = Error::From(r.error());
    ASSERT_TRUE(err) << r.error().Message();
    EXPECT_EQ(err->Status, c.status);
    EXPECT_EQ(err->Message, c.error);
  }
  EXPECT_FALSE(fs::exists(testing::HomeDir() + "/c1")) << "a refused clone creates nothing";
  EXPECT_FALSE(fs::exists(testing::HomeDir() + "/c2"));

  fs::create_directories(testing::HomeDir() + "/ok");
  host.failures.emplace("new-window", base::Error("pane host: write: broken pipe"));
  auto r = e.Start({.Tool = "claude", .Cwd = "~/ok"});
  ASSERT_FALSE(r);
  EXPECT_EQ(Error::From(r.error())->Status, 500);
  EXPECT_EQ(r.error().Message(), "Couldn't open a window: pane host: write: broken pipe");
  EXPECT_TRUE(e.Snapshot().Sessions.empty());
  EXPECT_FALSE(fs::exists(paths::SessionsFile()));
}

TEST_F(LaunchTest, CloneStartCreatesTheFolder) {
  Engine e(host.Connector());
  auto r = e.Start(
      {.Tool = "claude", .Cwd = "/home/ubuntu/new/deep", .CloneURL = "https://h/team/app.git"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(fs::is_directory(testing::HomeDir() + "/new/deep"));
  EXPECT_EQ(e.Session(r->ID)->CloneURL, "https://h/team/app.git");
  EXPECT_EQ(host.created.at(0).Argv.at(1), "--noprofile");
}

TEST_F(LaunchTest, AttachmentsAreStagedAndNamedInTheMessage) {
  fs::remove_all(paths::DropsDir());
  std::vector<base::Json> attachments{
      {{"name", R"(C:\Users\me\log.txt)"}, {"data", base::Base64Encode("log!")}},
      {{"name", "/"}, {"data", base::Base64Encode("x")}},
      {{"name", "bad.bin"}, {"data", "not base64!"}},
      {{"name", 7}, {"data", base::Base64Encode("x")}},
      {{"name", "../up.txt"}, {"data", base::Base64Encode("")}},
  };
  Engine e(host.Connector());
  // As the start route decodes them.
  auto decoded = base::ReadLenient<StartBody>(base::Json{{"attachments", attachments}}).Attachments;
  auto r = e.Start({.Tool = "claude", .Cwd = "~", .Message = "Read this", .Attachments = decoded});
  ASSERT_TRUE(r) << r.error().Message();
  const std::string last = host.created.at(0).Argv.back();
  ASSERT_TRUE(last.starts_with("Read this\n\n" + testing::HomeDir() + "/.tandrel/drops/")) << last;
  auto lines = base::Split(last.substr(std::string("Read this\n\n").size()), "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("_0_log.txt")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("_4_up.txt")) << lines[1];
  EXPECT_EQ(*base::ReadWholeFile(lines[0]), "log!");
  EXPECT_EQ(modeOf(lines[0]), 0600u);
  EXPECT_EQ(*base::ReadWholeFile(lines[1]), "");
  EXPECT_EQ(e.Session(r->ID)->OpeningMessage, "Read this");
  EXPECT_EQ(e.Session(r->ID)->Title, "Read this");

  // Without a message the paths alone are the text, and the first one titles the session.
  auto only = PartsOf(e).launcher.Stage({{.Name = "a.png", .Data = base::Base64Encode("png")}});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_TRUE(only[0].starts_with("/home/ubuntu/.tandrel/drops/")) << only[0];
  auto r2 =
      e.Start({.Tool = "claude", .Cwd = "~", .Attachments = {{.Name = "a.png", .Data = "cG5n"}}});
  ASSERT_TRUE(r2);
  std::string path = host.created.at(1).Argv.back();
  EXPECT_EQ(path.find('\n'), std::string::npos);
  std::string virt = "/home/ubuntu" + path.substr(testing::HomeDir().size());
  EXPECT_EQ(e.Session(r2->ID)->Title, virt.size() > 60 ? virt.substr(0, 57) + "…" : virt);
  EXPECT_FALSE(e.Session(r2->ID)->OpeningMessage);
  EXPECT_TRUE(PartsOf(e).launcher.Stage({}).empty());
}

TEST_F(LaunchTest, AttachmentsAreTheUsersAloneWhateverTheProductFolderWas) {
  const std::string tandrel = paths::TandrelHome();
  const std::string tar = hostexec::testing::Tar()
                              .dir("proj/")
                              .file("proj/notes.txt", "n", 0644)
                              .file("proj/run.sh", "#!/bin/sh\n", 0755)
                              .file("proj/src/main.c", "int main;", 0664)
                              .bytes();
  const std::vector<Attachment> attachments{
      {.Name = "notes.md", .Data = base::Base64Encode("# notes")},
      {.Name = "proj", .Data = base::Base64Encode(tar), .Folder = true},
  };
  // With no umask to narrow them, the modes are the staging's own.
  const mode_t mask = ::umask(0);
  // A fresh home, and one where an older version left both folders open.
  for (const bool leftOpen : {false, true}) {
    SCOPED_TRACE(leftOpen ? "left open" : "fresh");
    fs::remove_all(tandrel);
    if (leftOpen) {
      fs::create_directories(paths::DropsDir());
      fs::permissions(tandrel, fs::perms(0755));
      fs::permissions(paths::DropsDir(), fs::perms(0755));
    }
    Engine e(host.Connector());
    auto r = e.Start({.Tool = "claude", .Cwd = "~", .Attachments = attachments});
    ASSERT_TRUE(r) << r.error().Message();
    auto saved = base::Split(host.created.back().Argv.back(), "\n");
    ASSERT_EQ(saved.size(), 2u);
    const std::string& folder = saved[1];
    const std::map<std::string, unsigned> want = {
        {tandrel, 0700},
        {paths::DropsDir(), 0700},
        {saved[0], 0600},
        {folder, 0700},
        {folder + "/proj", 0700},
        {folder + "/proj/notes.txt", 0600},
        {folder + "/proj/run.sh", 0700},
        {folder + "/proj/src", 0700},
        {folder + "/proj/src/main.c", 0600},
    };
    for (const auto& [path, mode] : want) EXPECT_EQ(modeOf(path), mode) << path;
    EXPECT_EQ(*base::ReadWholeFile(folder + "/proj/src/main.c"), "int main;");
    EXPECT_FALSE(fs::exists(folder + ".tar")) << "the archive is removed once unpacked";
  }
  ::umask(mask);
}

TEST_F(LaunchTest, ShellWindowRunsBashInTheHomeWithTheCommandPath) {
  Engine e(host.Connector());
  ASSERT_TRUE(e.NewShell());
  ASSERT_EQ(host.created.size(), 1u);
  const auto& req = host.created[0];
  EXPECT_EQ(req.Name, "shell");
  EXPECT_EQ(req.Argv, (Args{hostexec::FindShell()->Bash, "--login", "-i"}));
  EXPECT_EQ(req.Cwd, testing::HomeDir());
  EXPECT_TRUE(req.Options.empty());
  EXPECT_EQ(hostexec::EnvGet(req.Env, "PATH"), hostexec::EnvGet(hostexec::CommandEnv(), "PATH"));
  host.failures.emplace("new-window", base::Error("full"));
  EXPECT_FALSE(e.NewShell());
}

}  // namespace
}  // namespace halvorn::sessions
