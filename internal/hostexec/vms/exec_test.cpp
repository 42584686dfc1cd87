#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "hostexec/runner.h"
#include "hostexec/testdirs.h"
#include "hostexec/vms/bodies.h"
#include "hostexec/vms/vms.h"
#include "paths/paths.h"
#include "settings/keys.h"
#include "settings/settings.h"

namespace halvorn::hostexec {
namespace {

namespace fs = std::filesystem;

base::Json parse(std::string_view text) { return base::ParseJSON(text); }

TEST(ExecBodyTest, LenientReading) {
  using Argv = std::optional<std::vector<std::string>>;
  struct Case {
    std::string body;
    Duration timeout;
    Argv argv;
    std::optional<std::string> command;
  } cases[] = {
      {R"({})", 30s, std::nullopt, std::nullopt},
      {R"({"timeout":2.5,"command":"ls"})", 2500ms, std::nullopt, "ls"},
      {R"({"timeout":0,"command":""})", 30s, std::nullopt, ""},
      {R"({"timeout":-1})", 30s, std::nullopt, std::nullopt},
      {R"({"timeout":"5"})", 30s, std::nullopt, std::nullopt},
      {R"({"timeout":true})", 30s, std::nullopt, std::nullopt},
      {R"({"timeout":1e300})", Duration::max(), std::nullopt, std::nullopt},
      {R"({"timeout":1e-12})", Duration::zero(), std::nullopt, std::nullopt},
      {R"({"argv":["ls","-l"],"command":"x"})", 30s, Argv({"ls", "-l"}), "x"},
      {R"({"argv":["ls",1],"command":"x"})", 30s, std::nullopt, "x"},
      {R"({"argv":[]})", 30s, std::nullopt, std::nullopt},
      {R"({"argv":"ls","command":7})", 30s, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ExecRequest r = parseExecBody(parse(c.body));
    EXPECT_EQ(r.timeout, c.timeout) << c.body;
    EXPECT_EQ(r.argv, c.argv) << c.body;
    EXPECT_EQ(r.command, c.command) << c.body;
  }
}

TEST(MapCommandTest, HomeInLinesAndInEchoedBase64) {
  const std::string home = testing::HomeDir();
  std::string inner = base::Base64Encode("cat /home/ubuntu/notes\n");
  std::string innerMapped = base::Base64Encode("cat " + home + "/notes\n");
  std::string plain = base::Base64Encode("no virtual home here");
  std::string unpadded = inner.substr(0, inner.find('='));
  struct Case {
    std::string in, want;
  } cases[] = {
      {"ls /home/ubuntu/src", "ls " + home + "/src"},
      {"echo " + inner + " | base64 -d > /tmp/x", "echo " + innerMapped + " | base64 -d > /tmp/x"},
      {"echo " + inner + " | base64 -d; echo " + inner + " | base64 -d",
       "echo " + innerMapped + " | base64 -d; echo " + innerMapped + " | base64 -d"},
      {"echo " + plain + " | base64 -d", "echo " + plain + " | base64 -d"},
      {"echo " + base::Base64Encode("/home/ubuntu/\xff") + " | base64 -d",
       "echo " + base::Base64Encode("/home/ubuntu/\xff") + " | base64 -d"},
      {"echo " + unpadded + " | base64 -d", "echo " + unpadded + " | base64 -d"},
      {"echo " + inner + " | base64 --decode", "echo " + inner + " | base64 --decode"},
  };
  for (const auto& c : cases) EXPECT_EQ(MapCommand(c.in), c.want) << c.in;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RunTest, RepliesOfBothModes) {
  std::ofstream(testing::HomeDir() + "/hello.txt") << "hi there";
  struct Case {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {R"({"argv":["cat","/home/ubuntu/hello.txt"]})", 200,
       R"({"stdout":"hi there","stderr":"","exitCode":0})"},
      {R"({"argv":["no-such-program-x","a"]})", 200,
       R"({"stdout":"","stderr":"no-such-program-x: command not found\n","exitCode":127})"},
      {R"({"argv":["sh","-c","exit 4"]})", 200, R"({"stdout":"","stderr":"","exitCode":4})"},
      {R"({"command":"pwd; printf %s \"$HOME\" >&2"})", 200,
       R"({"stdout":"/home/ubuntu\n","stderr":"/home/ubuntu","exitCode":0})"},
      {R"({"command":"cat /home/ubuntu/hello.txt"})", 200,
       R"({"stdout":"hi there","stderr":"","exitCode":0})"},
      {R"({"argv":[],"command":"echo fallback"})", 200,
       R"({"stdout":"fallback\n","stderr":"","exitCode":0})"},
      {R"({"argv":["echo",1]})", 400, R"({"error":"Missing 'command' field"})"},
      {R"({"command":""})", 400, R"({"error":"Missing 'command' field"})"},
      {R"({"command":"sleep 5","timeout":1})", 200, R"({"stdout":"","stderr":"","exitCode":124})"},
  };
  for (const auto& c : cases) {
    auto [status, reply] = hostexec::Run(parse(c.body));
    EXPECT_EQ(status, c.status) << c.body;
    EXPECT_EQ(base::WriteJSON(reply), c.reply) << c.body;
  }
}

TEST(RunTest, DebugModeLogsAndKeepsTheLastEmptyCommand) {
  ASSERT_TRUE(settings::Set(settings::kDebugExec, true));
  std::string file = testing::DataDir() + "/last-empty-exec.sh";
  hostexec::Run(parse(R"({"command":"true # first"})"));
  hostexec::Run(parse(R"({"command":"echo not empty"})"));
  ASSERT_TRUE(settings::Remove(settings::kDebugExec));
  EXPECT_EQ(readAll(file), "true # first");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string log = readAll(paths::LogFile());
  EXPECT_NE(log.find("exec[0] true # first\n  stdout: \n  stderr: \n"), std::string::npos) << log;
  EXPECT_NE(log.find("exec[0] echo not empty\n  stdout: not empty\n"), std::string::npos) << log;

  hostexec::Run(parse(R"({"command":"true # debug off"})"));
  EXPECT_EQ(readAll(file), "true # first");
}

TEST(RunShellTest, RunsInTheMappedFolderWithoutCommandMapping) {
  fs::create_directories(testing::HomeDir() + "/proj");
  ProcResult r = RunShell("pwd; echo /home/ubuntu", "/home/ubuntu/proj", 20s);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout, testing::HomeDir() + "/proj\n/home/ubuntu\n");
  r = RunShell("exit 9", "", 20s);
  EXPECT_EQ(r.ExitCode, 9);
}

}  // namespace
}  // namespace halvorn::hostexec
