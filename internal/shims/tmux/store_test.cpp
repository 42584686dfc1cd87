#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/wholefile.h"
#include "shims/tmux/context.h"
#include "shims/tmux/files.h"
#include "shims/tmux/testrun_test.h"

namespace halvorn::shims {
namespace {

namespace fs = std::filesystem;

void writeStore(const std::string& text) { std::ofstream(optFile(), std::ios::trunc) << text; }

base::Json readStore() {
  auto text = base::ReadWholeFile(optFile());
  EXPECT_TRUE(text) << text.error().Message();
  return base::ParseJSON(text.value_or(""));
}

class TmuxStore : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove(optFile()); }
  void TearDown() override { fs::remove(optFile()); }
};

TEST_F(TmuxStore, LoadsLenientlyOnce) {
  struct LoadCase {
    std::string file;
    std::map<std::string, std::string> session, global;
  };
  const LoadCase cases[] = {
      {R"({"session": {"@a": "1"}, "global": {"@b": "2"}})", {{"@a", "1"}}, {{"@b", "2"}}},
      {R"({"session": null, "global": {"@b": "2"}})", {}, {{"@b", "2"}}},
      {R"({"global": {"@b": "2", "@n": 5}})", {}, {{"@b", "2"}}},
      {"not json", {}, {}},
      {R"(["session"])", {}, {}},
  };
  panes::testing::FakePanes fc;
  for (const auto& c : cases) {
    writeStore(c.file);
    TestRun t(&fc);
    EXPECT_EQ(t.r.options.maps().Session, c.session) << c.file;
    EXPECT_EQ(t.r.options.maps().Global, c.global) << c.file;
    writeStore(R"({"session": {"@later": "x"}})");
    EXPECT_FALSE(t.r.options.maps().Session.contains("@later")) << "loaded once per run";
  }
  fs::remove(optFile());
  TestRun missing(&fc);
  EXPECT_TRUE(missing.r.options.maps().Session.empty());
}

TEST_F(TmuxStore, ChangeRereadsUnderTheLockAndReplacesPrivately) {
  panes::testing::FakePanes fc;
  TestRun t(&fc);
  ASSERT_TRUE(t.r.options.maps().Global.empty());
  writeStore(R"({"session": {}, "global": {"@other": "kept"}})");  // another process's change
  auto st = t.r.options.change([](OptionMaps& s) {
    s.Session["@mine"] = "v";
    return base::Status{};
  });
  ASSERT_TRUE(st) << st.error().Message();
  base::Json doc = readStore();
  EXPECT_EQ(doc["session"]["@mine"], "v");
  EXPECT_EQ(doc["global"]["@other"], "kept");
  EXPECT_EQ(t.r.options.maps().Global.at("@other"), "kept");
  struct stat sb {};
  ASSERT_EQ(stat(optFile().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  for (const auto& e : fs::directory_iterator(testDataDir())) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }

  // A second change in the same run writes the file again.
  ASSERT_TRUE(t.r.options.change([](OptionMaps& s) {
    s.Global["@second"] = "2";
    return base::Status{};
  }));
  EXPECT_EQ(readStore()["global"]["@second"], "2");

  // A refused change leaves the file alone.
  auto refused = t.r.options.change([](OptionMaps& s) {
    s.Global.clear();
    return base::Status(base::Fail(tmuxError("already set: @second")));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "already set: @second");
  EXPECT_EQ(readStore()["global"]["@second"], "2");
}

TEST_F(TmuxStore, ConcurrentProcessesKeepEveryOption) {
  constexpr int kProcesses = 8, kEach = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        panes::testing::FakePanes fc;
        TestRun t(&fc);
        ok = ok && t.r.options.change([&](OptionMaps& s) {
          s.Global["@p" + std::to_string(p) + "_" + std::to_string(i)] = "x";
          return base::Status{};
        });
      }
      _exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(readStore()["global"].size(), static_cast<size_t>(kProcesses * kEach));
}

TEST_F(TmuxStore, FailedWriteIsReported) {
  fs::path notFolder = fs::path(testDataDir()) / "plain-file";
  std::ofstream(notFolder) << "x";
  auto st = replaceFile((notFolder / "f.json").string(), "{}");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("plain-file/f.json"), std::string::npos);
  fs::remove(notFolder);
}

}  // namespace
}  // namespace halvorn::shims
