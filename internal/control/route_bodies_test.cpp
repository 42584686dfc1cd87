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
    auto b = base::ReadLenient<sessions::StartBody>(parse(c.body));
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
    auto b = base::ReadLenient<sessions::TabBody>(parse(c.body));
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
  auto open = base::ReadLenient<sessions::WorktreeOpenBody>(
      parse(R"({"dir": 1, "tool": "", "root": "r"})"));
  EXPECT_EQ(open.Dir, "");
  EXPECT_EQ(open.Tool, "claude");
  EXPECT_EQ(open.Root, "r");
}

TEST(DecodeHookReport, OnlyObjectsWithAWholeWindowAndStrings) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {R"({"window": 3, "pane": "%4", "state": "working", "transcript": "/home/ubuntu/t.jsonl",
          "agentSession": "c1"})",
       true},
      {R"({"window": 0})", true},
      {R"({"window": -0, "state": null, "extra": [1]})", true},
      {"{\"window\": 1, \"state\": \"w\xff\"}", true},  // invalid UTF-8 reads as U+FFFD
      {"", false},
      {"   ", false},
      {"null", false},
      {"[]", false},
      {R"("window")", false},
      {R"({})", false},
      {R"({"state": "working"})", false},
      {R"({"window": null})", false},
      {R"({"window": 1.5})", false},
      {R"({"window": 1.0})", false},
      {R"({"window": 1e2})", false},
      {R"({"window": "1"})", false},
      {R"({"window": 99999999999999999999})", false},
      {R"({"window": 1, "state": 7})", false},
      {R"({"window": 1, "pane": {}})", false},
      {R"({"window": 1, "transcript": true})", false},
      {R"({"window": 1} x)", false},
      {R"({"window": 1)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeHookReport(c.body).has_value(), c.ok) << c.body;
  }
  auto r = DecodeHookReport(R"({"window": 3, "pane": "%4", "state": "done",
                                 "transcript": "/t", "agentSession": "c1"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Window, 3);
  EXPECT_EQ(r->Pane, "%4");
  EXPECT_EQ(r->State, "done");
  EXPECT_EQ(r->Transcript, "/t");
  EXPECT_EQ(r->AgentSession, "c1");
}

}  // namespace
}  // namespace halvorn::control
