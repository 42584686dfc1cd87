#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/tempdir_test.h"
#include "paths/paths.h"

namespace halvorn::paths {
namespace {

namespace fs = std::filesystem;

// Started again through a symbolic link by ExecutableResolvesSymbolicLinks: report and leave.
const bool probe = [] {
  if (std::getenv("HALVORN_PATHS_PROBE")) {
    std::printf("%s", Executable().c_str());
    std::fflush(stdout);
    _exit(0);
  }
  return false;
}();

// One private data folder for the whole test process, set before anything asks for DataDir.
const std::string& dataRoot() {
  static const base::TempDir parent("halvorn-paths");
  static const std::string root = [] {
    std::string data = parent.Path() + "/data";
    setenv("TANDREL_HALVORN_DATA", data.c_str(), 1);
    return data;
  }();
  return root;
}

unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DataDir, EveryEntryLiesInTheDataFolder) {
  const std::string& d = dataRoot();
  const std::map<std::string, std::string> entries = {
      {ControlSocket(), "control.sock"},
      {PanesSocket(), "panes.sock"},
      {DelegationSocket(), "delegation.sock"},
      {SettingsFile(), "settings.json"},
      {SessionsFile(), "sessions.json"},
      {HostIDFile(), "host-id"},
      {DeviceRecord(), "device-record.json"},
      {PendingEnrollState(), "pending-enroll-state"},
      {ClaudeSettings(), "claude-settings.json"},
      {ClaudeMCPConfig(), "claude-mcp.json"},
      {ClientKey(), "client_ed25519"},
      {KnownHosts(), "known_hosts"},
      {RemoteDir(), "remote"},
      {HostKey(), "remote/hostkey_ed25519"},
      {HostKeyPub(), "remote/hostkey_ed25519.pub"},
      {AuthorizedKeys(), "remote/authorized_keys"},
      {LogsDir(), "logs"},
      {LogFile(), "logs/tandrel-halvorn.log"},
      {BinDir(), "bin"},
      {in({"panes.lock"}), "panes.lock"},
      {in({"bin", ExeName("tmux")}), "bin/tmux"},
  };
  for (const auto& [got, rel] : entries) EXPECT_EQ(got, d + "/" + rel);
  EXPECT_EQ(entries.size(), 21u) << "two getters name the same entry";
}

TEST(DataDir, ComputedOnceForAllThreads) {
  const std::string& want = dataRoot();
  std::vector<const std::string*> seen(16);
  {
    std::vector<std::jthread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = &DataDir(); });
  }
  for (const auto* s : seen) EXPECT_EQ(*s, want);
  setenv("TANDREL_HALVORN_DATA", "/elsewhere", 1);
  EXPECT_EQ(DataDir(), want);
  setenv("TANDREL_HALVORN_DATA", want.c_str(), 1);
}

TEST(TandrelHome, LiesInTheHome) {
  EXPECT_EQ(TandrelHome(), Join({Home(), ".tandrel"}));
  EXPECT_EQ(DropsDir(), Join({Home(), ".tandrel", "drops"}));
}

TEST(Ensure, CreatesTheTreeWithPrivateFolders) {
  const std::string& d = dataRoot();
  ASSERT_TRUE(Ensure()) << Ensure().error().Message();
  for (const char* sub : {"", "/remote", "/logs", "/bin"}) {
    EXPECT_TRUE(fs::is_directory(d + sub)) << sub;
    EXPECT_EQ(modeOf(d + sub), 0700u) << sub;
  }
  chmod(d.c_str(), 0755);
  ASSERT_TRUE(Ensure());
  EXPECT_EQ(modeOf(d), 0700u) << "an existing data folder is protected again";
}

TEST(Ensure, RefusesUnsafeDataFolders) {
  base::TempDir folder("halvorn-paths");
  fs::path t = folder.Path();
  fs::create_directory(t / "real");
  fs::create_symlink(t / "real", t / "link");
  fs::create_directory(t / "theirs");
  ASSERT_EQ(chown((t / "theirs").c_str(), 65534, 65534), 0);
  std::ofstream(t / "file") << "x";
  const std::map<std::string, std::string> cases = {
      {"relative/data", "is not an absolute path"},
      {"", "is not an absolute path"},
      {(t / "link").string(), "is a symbolic link"},
      {(t / "theirs").string(), "belongs to another user"},
      {(t / "file").string(), "is not a folder"},
      {(t / "file" / "below").string(), "Not a directory"},
  };
  for (const auto& [dir, want] : cases) {
    auto st = EnsureIn(dir);
    ASSERT_FALSE(st) << dir;
    EXPECT_NE(st.error().Message().find(want), std::string::npos) << st.error().Message();
  }
  EXPECT_FALSE(fs::exists(t / "real" / "remote")) << "nothing is made through the link";
}

TEST(Protect, RestrictsToTheOwner) {
  base::TempDir folder("halvorn-paths");
  fs::path t = folder.Path();
  fs::create_directory(t / "dir");
  chmod((t / "dir").c_str(), 0777);
  std::ofstream(t / "file") << "x";
  chmod((t / "file").c_str(), 0666);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (t / "sock").c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  chmod((t / "sock").c_str(), 0777);

  EXPECT_TRUE(Protect((t / "dir").string()));
  EXPECT_EQ(modeOf(t / "dir"), 0700u);
  EXPECT_TRUE(ProtectFile((t / "file").string()));
  EXPECT_EQ(modeOf(t / "file"), 0600u);
  EXPECT_TRUE(Protect((t / "sock").string()));
  EXPECT_EQ(modeOf(t / "sock"), 0600u);
  close(s);
}

TEST(Protect, RefusesLinksStrangersAndMissingObjects) {
  base::TempDir folder("halvorn-paths");
  fs::path t = folder.Path();
  std::ofstream(t / "target") << "x";
  chmod((t / "target").c_str(), 0644);
  fs::create_symlink(t / "target", t / "link");
  std::ofstream(t / "theirs") << "x";
  ASSERT_EQ(chown((t / "theirs").c_str(), 65534, 65534), 0);
  chmod((t / "theirs").c_str(), 0644);
  const std::map<std::string, std::string> cases = {
      {(t / "link").string(), "protect " + (t / "link").string()},
      {(t / "theirs").string(), "belongs to another user"},
      {(t / "missing").string(), "No such file"},
  };
  for (const auto& [path, want] : cases) {
    auto st = Protect(path);
    ASSERT_FALSE(st) << path;
    EXPECT_NE(st.error().Message().find(want), std::string::npos) << st.error().Message();
  }
  EXPECT_EQ(modeOf(t / "target"), 0644u) << "a link's target is left alone";
  EXPECT_EQ(modeOf(t / "theirs"), 0644u);
}

TEST(MakePrivateDir, MakesOrNarrowsOurFoldersAndLeavesOthersAsTheyStand) {
  base::TempDir folder("halvorn-paths");
  fs::path t = folder.Path();
  ASSERT_TRUE(MakePrivateDir((t / "new" / "deep").string()));
  EXPECT_EQ(modeOf(t / "new"), 0700u) << "missing parents are private too";
  EXPECT_EQ(modeOf(t / "new" / "deep"), 0700u);

  fs::create_directory(t / "open");
  chmod((t / "open").c_str(), 0755);
  ASSERT_TRUE(MakePrivateDir((t / "open").string()));
  EXPECT_EQ(modeOf(t / "open"), 0700u);

  // A link or a stranger's folder is used as it is: no failure, no change.
  fs::create_directory(t / "target");
  chmod((t / "target").c_str(), 0755);
  fs::create_directory_symlink(t / "target", t / "link");
  fs::create_directory(t / "theirs");
  chmod((t / "theirs").c_str(), 0755);
  ASSERT_EQ(chown((t / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_TRUE(MakePrivateDir((t / "link").string()));
  EXPECT_TRUE(MakePrivateDir((t / "theirs").string()));
  EXPECT_EQ(modeOf(t / "target"), 0755u);
  EXPECT_EQ(modeOf(t / "theirs"), 0755u);

  std::ofstream(t / "file") << "x";
  auto st = MakePrivateDir((t / "file" / "below").string());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("create folder " + (t / "file").string()), std::string::npos)
      << st.error().Message();
}

TEST(Executable, ResolvesSymbolicLinks) {
  base::TempDir folder("halvorn-paths");
  fs::path t = folder.Path();
  std::string self = fs::read_symlink("/proc/self/exe");
  fs::create_symlink(self, t / "alias");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    setenv("HALVORN_PATHS_PROBE", "1", 1);
    execl((t / "alias").c_str(), "alias", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, fs::canonical(self).string());
  EXPECT_EQ(Executable(), fs::canonical(self).string());
}

}  // namespace
}  // namespace halvorn::paths
