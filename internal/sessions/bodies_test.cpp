#include "sessions/bodies.h"

#include <gtest/gtest.h>

namespace halvorn::sessions {
namespace {

base::Json parse(const char* text) { return base::Json::parse(text); }

TEST(VerbBodiesTest, BranchFlagsKeepTheirDefaultsOnWrongKinds) {
  struct Case {
    const char* body;
    std::string into;
    bool squash, removeAfter;
    std::string askedBy;
  } cases[] = {
      {R"({})", "", false, true, ""},
      {R"({"into": "dev", "squash": true, "removeAfter": false, "askedBy": "x"})", "dev", true,
       false, "x"},
      {R"({"into": 5, "squash": 1, "removeAfter": "false", "askedBy": 7})", "", false, true, ""},
      {R"({"into": null, "squash": null, "removeAfter": null})", "", false, true, ""},
  };
  for (const auto& c : cases) {
    auto b = base::ReadLenient<VerbBody>(parse(c.body));
    EXPECT_EQ(b.Into, c.into) << c.body;
    EXPECT_EQ(b.Squash, c.squash) << c.body;
    EXPECT_EQ(b.RemoveAfter, c.removeAfter) << c.body;
    EXPECT_EQ(b.AskedBy, c.askedBy) << c.body;
  }
}

TEST(VerbBodiesTest, ReviewOptionalsAreAbsentUnlessOfTheirKind) {
  struct Case {
    const char* body;
    std::optional<std::string> file, path, fingerprint;
    std::optional<int64_t> line;
  } cases[] = {
      {R"({"file": "a.go", "line": 3, "path": "", "fingerprint": "f"})", "a.go", "", "f", 3},
      {R"({"file": 5, "line": "3", "path": 1, "fingerprint": null})", {}, {}, {}, {}},
      {R"({"line": 3.7})", {}, {}, {}, 3},
      {R"({"line": -0.5})", {}, {}, {}, 0},
  };
  for (const auto& c : cases) {
    auto b = base::ReadLenient<VerbBody>(parse(c.body));
    EXPECT_EQ(b.File, c.file) << c.body;
    EXPECT_EQ(b.Path, c.path) << c.body;
    EXPECT_EQ(b.Fingerprint, c.fingerprint) << c.body;
    EXPECT_EQ(b.Line, c.line) << c.body;
  }
}

TEST(VerbBodiesTest, TextFieldsReadOnlyStrings) {
  EXPECT_EQ(base::ReadLenient<VerbBody>(parse(R"({"keys": ["C-c", 3, null, "Enter"]})")).Keys,
            (std::vector<std::string>{"C-c", "Enter"}));
  EXPECT_TRUE(base::ReadLenient<VerbBody>(parse(R"({"keys": "C-c"})")).Keys.empty());
  EXPECT_EQ(base::ReadLenient<VerbBody>(parse(R"({"text": ["x"]})")).Text, "");
  auto w = base::ReadLenient<VerbBody>(parse(R"({"name": 3, "tool": "", "initGit": "yes"})"));
  EXPECT_EQ(w.Name, "");
  EXPECT_EQ(w.Tool, "");
  EXPECT_FALSE(w.InitGit);
  auto a = base::ReadLenient<Attachment>(parse(R"({"name": "n", "data": 4, "folder": 1})"));
  EXPECT_EQ(a.Name, "n");
  EXPECT_EQ(a.Data, "");
  EXPECT_FALSE(a.Folder);
}

TEST(HostBodiesTest, WindowsAndBudgetsFallBack) {
  struct Case {
    const char* body;
    int64_t window, bytes, offset;
    std::optional<int64_t> screen;
  } cases[] = {
      {R"({})", -1, 0, -1, {}},
      {R"("window")", -1, 0, -1, {}},
      {R"({"window": 2.9, "bytes": 10, "offset": 0})", 2, 10, 0, 2},
      {R"({"window": "2", "bytes": "10", "offset": null})", -1, 0, -1, {}},
      {R"({"window": -3, "bytes": -1, "offset": 1e300})", -3, -1, INT64_MAX, -3},
  };
  for (const auto& c : cases) {
    base::Json body = parse(c.body);
    EXPECT_EQ(base::ReadLenient<WindowRef>(body).Window, c.window) << c.body;
    auto chunk = base::ReadLenient<ChunkBody>(body);
    EXPECT_EQ(chunk.Bytes, c.bytes) << c.body;
    EXPECT_EQ(chunk.Offset, c.offset) << c.body;
    EXPECT_EQ(base::ReadLenient<ScreenBody>(body).Window, c.screen) << c.body;
  }
}

}  // namespace
}  // namespace halvorn::sessions
