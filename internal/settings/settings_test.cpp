#include "settings/settings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/fspath.h"
#include "base/tempdir.h"
#include "base/tempdir_test.h"
#include "paths/paths.h"

namespace halvorn::settings {
namespace {

namespace fs = std::filesystem;

// The log (which the store writes to once per damaged file) goes to a private data folder.
const std::string& dataRoot() {
  static const base::TempDir parent("halvorn-settings");
  static const std::string root = [] {
    std::string data = parent.Path() + "/data";
    base::Setenv("TANDREL_HALVORN_DATA", data);
    return data;
  }();
  return root;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataRoot();
    dir_ = base::FsPath(base::MakeTempDir("halvorn-settings-").value());
    path_ = base::FsString(dir_ / "settings.json");
    base::Unsetenv("TANDREL_HALVORN_SSH_PORT");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    base::Unsetenv("TANDREL_HALVORN_SSH_PORT");
  }
  // A hand edit: a new file (new inode) in place of the old one.
  void edit(const std::string& text) {
    std::string tmp = path_ + ".edit";
    std::ofstream(tmp, std::ios::binary) << text;
    fs::rename(tmp, path_);
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(StoreTest, MissingFileReadsEmptyAndRemoveCreatesAnEmptyObject) {
  Store s(path_);
  base::Json j;
  EXPECT_FALSE(s.Get("sshPort", &j));
  EXPECT_EQ(s.String("machineName"), "");
  ASSERT_TRUE(s.Remove("absent"));
  EXPECT_EQ(read(path_), "{}");
}

TEST_F(StoreTest, SetSavesIndentedPrivateFileAtomically) {
  Store s(path_);
  ASSERT_TRUE(s.Set("machineName", base::Json("box <1>")));
  ASSERT_TRUE(
      s.Set("attach.target", base::Json::parse(R"({"device":{"id":"d1","name":"n","user":"u"}})")));
  ASSERT_TRUE(s.Set("debugExec", base::Json(true)));
  EXPECT_EQ(read(path_),
            "{\n  \"attach.target\": {\n    \"device\": {\n      \"id\": \"d1\",\n      \"name\": "
            "\"n\",\n"
            "      \"user\": \"u\"\n    }\n  },\n  \"debugExec\": true,\n"
            "  \"machineName\": \"box \\u003c1\\u003e\"\n}");
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  ASSERT_TRUE(s.Remove("debugExec"));
  EXPECT_FALSE(Store(path_).Bool("debugExec"));
  EXPECT_EQ(Store(path_).String("machineName"), "box <1>");
}

TEST_F(StoreTest, HandWrittenValuesStayByteExact) {
  edit(
      "{\"n\": 1.0, \"big\": 12345678901234567890123, \"s\": \"a\\u00e9<\", \"o\": "
      "{\"b\":1,\"a\":[1, 2]}}");
  Store s(path_);
  ASSERT_TRUE(s.Set("x", base::Json(1)));
  EXPECT_EQ(read(path_),
            "{\n  \"big\": 12345678901234567890123,\n  \"n\": 1.0,\n  \"o\": {\n    \"b\": 1,\n"
            "    \"a\": [\n      1,\n      2\n    ]\n  },\n  \"s\": \"a\\u00e9<\",\n  \"x\": 1\n}");
}

TEST_F(StoreTest, GetDecodesOnlyMatchingTypes) {
  edit(R"({"str": "2300", "int": 5, "neg": -7, "frac": 5.5, "whole": 2223.0, "bool": true,
           "huge": 99999999999999999999, "obj": {"a": 1}})");
  Store s(path_);
  int i = 0;
  long long ll = 0;
  unsigned u = 0;
  double d = 0;
  bool b = false;
  std::string str;
  base::Json j;
  struct Case {
    std::string key;
    bool intOK, doubleOK, boolOK, stringOK;
  };
  const std::vector<Case> cases = {
      {"str", false, false, false, true},  {"int", true, true, false, false},
      {"frac", false, true, false, false}, {"whole", false, true, false, false},
      {"bool", false, false, true, false}, {"huge", false, true, false, false},
      {"obj", false, false, false, false}, {"missing", false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.Get(c.key, &i), c.intOK) << c.key;
    EXPECT_EQ(s.Get(c.key, &d), c.doubleOK) << c.key;
    EXPECT_EQ(s.Get(c.key, &b), c.boolOK) << c.key;
    EXPECT_EQ(s.Get(c.key, &str), c.stringOK) << c.key;
    EXPECT_EQ(s.Get(c.key, &j), c.key != "missing") << c.key;
  }
  EXPECT_TRUE(s.Get("int", &ll));
  EXPECT_EQ(ll, 5);
  EXPECT_FALSE(s.Get("neg", &u)) << "a negative number does not fit an unsigned type";
  EXPECT_TRUE(s.Get("obj", &j));
  EXPECT_EQ(j["a"], 1);
}

TEST_F(StoreTest, IntBoolAndStringFallBack) {
  edit(R"({"str": "2300", "plus": "+12", "blank": " 1", "int": 5, "whole": 2223.0, "t": true,
           "tstr": "true", "s": "x"})");
  Store s(path_);
  const std::vector<std::pair<std::string, long long>> ints = {
      {"str", 2300}, {"plus", 12}, {"blank", -1},  {"int", 5},
      {"whole", -1}, {"t", -1},    {"missing", -1}};
  for (const auto& [key, want] : ints) EXPECT_EQ(s.Int(key, -1), want) << key;
  EXPECT_TRUE(s.Bool("t"));
  EXPECT_FALSE(s.Bool("tstr"));
  EXPECT_EQ(s.String("s"), "x");
  EXPECT_EQ(s.String("int"), "");
}

TEST_F(StoreTest, SSHPortFollowsEnvironmentThenHandEdits) {
  Store s(path_);
  EXPECT_EQ(s.SSHPortValue(), 2223);
  edit(R"({"sshPort": "2300"})");
  EXPECT_EQ(s.SSHPortValue(), 2300) << "a hand edit is seen without a restart";
  struct Case {
    const char* env;
    int want;
  };
  for (const Case& c : std::vector<Case>{{"2400", 2400},
                                         {"-1", -1},
                                         {"abc", 2300},
                                         {"", 2300},
                                         {" 2400", 2300},
                                         {"99999999999", 2300}}) {
    base::Setenv("TANDREL_HALVORN_SSH_PORT", c.env);
    EXPECT_EQ(s.SSHPortValue(), c.want) << c.env;
  }
  base::Unsetenv("TANDREL_HALVORN_SSH_PORT");
  edit(R"({"sshPort": 2201})");
  EXPECT_EQ(s.SSHPortValue(), 2201);
  edit(R"({"sshPort": 2201.5})");
  EXPECT_EQ(s.SSHPortValue(), 2223);
}

TEST_F(StoreTest, ChangesOfAnotherProcessAreSeen) {
  Store a(path_), b(path_);
  ASSERT_TRUE(a.Set("one", base::Json(1)));
  ASSERT_TRUE(b.Set("two", base::Json(2)));
  EXPECT_EQ(a.Int("two", 0), 2);
  ASSERT_TRUE(a.Set("three", base::Json(3)));
  EXPECT_EQ(Store(path_).Int("one", 0) + Store(path_).Int("two", 0) + Store(path_).Int("three", 0),
            6);
  // Same size, same inode: only the content and modification time change.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << R"({"one": 7})";
  EXPECT_EQ(a.Int("one", 0), 7);
}

TEST_F(StoreTest, DeletedFileIsWrittenBackWhole) {
  Store s(path_);
  ASSERT_TRUE(s.Set("a", base::Json(1)));
  ASSERT_TRUE(s.Set("b", base::Json("x")));
  fs::remove(path_);
  EXPECT_EQ(s.Int("a", 0), 1);
  ASSERT_TRUE(s.Set("c", base::Json(true)));
  EXPECT_EQ(read(path_), "{\n  \"a\": 1,\n  \"b\": \"x\",\n  \"c\": true\n}");
}

TEST_F(StoreTest, ReadFailureKeepsHeldValues) {
  Store s(path_);
  ASSERT_TRUE(s.Set("a", base::Json(1)));
  fs::remove(path_);
  fs::create_directory(path_);  // examinable, but cannot be read as a file
  EXPECT_EQ(s.Int("a", 0), 1);
  EXPECT_FALSE(s.Set("b", base::Json(2))) << "the save cannot replace a folder";
  EXPECT_EQ(s.Int("b", 0), 2) << "a failed save keeps the change in memory";
  fs::remove(path_);
  ASSERT_TRUE(s.Set("c", base::Json(3)));
  EXPECT_EQ(read(path_), "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}");
}

TEST_F(StoreTest, DamagedFileIsKeptBeforeItIsOverwritten) {
  const std::string damaged = "{\"sshPort\": 2300, \"machineName\": \"box\"";
  Store s(path_);
  edit(damaged);
  EXPECT_EQ(s.Int("sshPort", 0), 0) << "nothing of a damaged file is used";
  ASSERT_TRUE(s.Set("attach.target", base::Json::object()));
  EXPECT_EQ(read(path_ + ".bad"), damaged);
  EXPECT_EQ(read(path_), "{\n  \"attach.target\": {}\n}");
  ASSERT_TRUE(s.Set("x", base::Json(1)));
  EXPECT_EQ(read(path_ + ".bad"), damaged) << "a later save leaves the kept copy alone";

  std::string log = read(paths::LogFile());
  size_t first = log.find(path_ + " does not parse");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(path_ + " does not parse", first + 1), std::string::npos) << "logged once";
}

TEST_F(StoreTest, ConcurrentSetsAndGetsKeepEveryKey) {
  Store s(path_);
  constexpr int kThreads = 6, kKeys = 15;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&s, t] {
        for (int k = 0; k < kKeys; ++k) {
          std::string key = fmt::format("k{}.{}", t, k);
          EXPECT_TRUE(s.Set(key, base::Json(k)));
          EXPECT_EQ(s.Int(key, -1), k);
        }
      });
    }
  }
  Store fresh(path_);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(fresh.Int(fmt::format("k{}.{}", t, k), -1), k);
  }
}

TEST(DefaultStore, LivesInTheDataFolder) {
  const std::string& data = dataRoot();
  ASSERT_TRUE(Set("updateFeed", base::Json("")));
  EXPECT_TRUE(fs::exists(data + "/settings.json"));
  std::string feed = "unset";
  EXPECT_TRUE(Get("updateFeed", &feed));
  EXPECT_EQ(feed, "");
  ASSERT_TRUE(Remove("updateFeed"));
  EXPECT_FALSE(Get("updateFeed", &feed));
}

}  // namespace
}  // namespace halvorn::settings
