#include "control/route_bodies.h"

#include <gtest/gtest.h>

namespace halvorn::control {
namespace {

base::Json parse(const char* text) { return base::Json::parse(text); }

TEST(RouteBodiesTest, StartFallsBackFieldByField) {
  struct Case {
    const char* body;
    std::string tool, cwd, message;
    size_t attachments;
    std::vector<std::string> extra;
  } cases[] = {
      {R"({})", "claude", "~", "", 0, {}},
      {R"([1, 2])", "claude", "~", "", 0, {}},
      {R"({"tool": "", "cwd": "", "message": ""})", "claude", "~", "", 0, {}},
      {R"({"tool": 5, "cwd": null, "message": ["hi"]})", "claude", "~", "", 0, {}},
      {R"({"tool": "codex", "cwd": "/w", "message": "hi"})", "codex", "/w", "hi", 0, {}},
      {R"({"attachments": [{"name": "a"}, "b", null, 3, {}], "extraArgs": ["-v", 2, null, ""]})",
       "claude",
       "~",
       "",
       2,
       {"-v", ""}},
      {R"({"attachments": {"name": "a"}, "extraArgs": "-v"})", "claude", "~", "", 0, {}},
  };
  for (const auto& c : cases) {
    auto b = base::ReadLenient<StartBody>(parse(c.body));
    EXPECT_EQ(b.Tool, c.tool) << c.body;
    EXPECT_EQ(b.Cwd, c.cwd) << c.body;
    EXPECT_EQ(b.Message, c.message) << c.body;
    EXPECT_EQ(b.Attachments.size(), c.attachments) << c.body;
    EXPECT_EQ(b.ExtraArgs, c.extra) << c.body;
  }
}

TEST(RouteBodiesTest, TabIndexIsAnyNumber) {
  struct Case {
    const char* body;
    std::string action;
    std::optional<int64_t> index;
  } cases[] = {
      {R"({"action": "select", "index": 2})", "select", 2},
      {R"({"action": "close", "index": 2.9})", "close", 2},
      {R"({"action": "close", "index": -1.5})", "close", -1},
      {R"({"action": "close", "index": 1e300})", "close", INT64_MAX},
      {R"({"action": "close", "index": "2"})", "close", std::nullopt},
      {R"({"action": "close", "index": null})", "close", std::nullopt},
      {R"({"action": 1, "index": true})", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto b = base::ReadLenient<TabBody>(parse(c.body));
    EXPECT_EQ(b.Action, c.action) << c.body;
    EXPECT_EQ(b.Index, c.index) << c.body;
  }
}

TEST(RouteBodiesTest, TypeNeedsTextAndAParsedTarget) {
  struct Case {
    const char* body;
    bool text, target;
  } cases[] = {
      {R"({"text": "", "target": {"ref": {"index": {"_0": 1}}}})", true, true},
      {R"({"text": 5, "target": {"ref": {"worktree": null}}})", false, true},
      {R"({"text": "x", "target": {}})", true, false},
      {R"({"text": "x", "target": {"ref": {"index": {}, "worktree": {}}}})", true, false},
      {R"({"text": "x", "target": null})", true, false},
      {R"({"text": "x", "target": "w1"})", true, false},
      {R"({"text": "x", "target": {"ref": 3}})", true, false},
      {R"({"text": "x", "target": {"expectDisplay": 4}})", true, false},
  };
  for (const auto& c : cases) {
    auto b = base::ReadLenient<TypeBody>(parse(c.body));
    EXPECT_EQ(b.Text.has_value(), c.text) << c.body;
    EXPECT_EQ(b.Target.has_value(), c.target) << c.body;
  }
}

TEST(RouteBodiesTest, WrongKindsKeepTheDefaults) {
  EXPECT_EQ(base::ReadLenient<GridLayoutBody>(parse(R"({"cells": {"a": 1}})")).Cells,
            base::Json::array());
  EXPECT_EQ(base::ReadLenient<GridLayoutBody>(parse(R"({"cells": [{"a": 1}]})")).Cells,
            parse(R"([{"a": 1}])"));
  EXPECT_EQ(base::ReadLenient<FileBody>(parse(R"({"op": [1]})")).Op, base::Json::object());
  EXPECT_EQ(base::ReadLenient<FileBody>(parse(R"({"op": {"kind": "read"}})")).Op,
            parse(R"({"kind": "read"})"));
  EXPECT_FALSE(base::ReadLenient<ExecBody>(parse(R"({"interactive": "true"})")).Interactive);
  EXPECT_TRUE(base::ReadLenient<ExecBody>(parse(R"({"interactive": true})")).Interactive);
  EXPECT_EQ(base::ReadLenient<FoldersBody>(parse(R"({"path": ""})")).Path, "~");
  EXPECT_EQ(base::ReadLenient<KeyBody>(parse(R"({"key": 1})")).Key, "");
  auto open = base::ReadLenient<WorktreeOpenBody>(parse(R"({"dir": 1, "tool": "", "root": "r"})"));
  EXPECT_EQ(open.Dir, "");
  EXPECT_EQ(open.Tool, "claude");
  EXPECT_EQ(open.Root, "r");
}

}  // namespace
}  // namespace halvorn::control
