#include "delegation/answer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/json.h"
#include "delegation/catalog.h"
#include "delegation/ordered.h"

namespace halvorn::delegation {
namespace {

std::optional<std::string> answerLine(const std::string& line, bool hadRelay = false) {
  auto msg = Message::Parse(line);
  if (!msg) return "unparsed";
  return answer(*msg, hadRelay);
}

TEST(Answer, EachMethodAndIdKind) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  };
  const std::string notFound = R"("error":{"code":-32601,"message":"Method not found"}})";
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"method":"ping","id":1.50})", R"({"jsonrpc":"2.0","id":1.50,"result":{}})"},
      {R"({"method":"ping","id":"x\u0041<&>"})",
       R"({"jsonrpc":"2.0","id":"x\u0041<&>","result":{}})"},
      {R"({"method":"ping","id":-1e3})", R"({"jsonrpc":"2.0","id":-1e3,"result":{}})"},
      {R"({"method":"ping","id":null})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"method":"ping","id":true})", R"({"jsonrpc":"2.0","id":true,"result":{}})"},
      {R"({"method":"ping","id":[1, "a"]})", R"({"jsonrpc":"2.0","id":[1,"a"],"result":{}})"},
      {R"({"method":"ping","id":{"k" : 2}})", R"({"jsonrpc":"2.0","id":{"k":2},"result":{}})"},
      {R"({"method":"ping"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"method":"tools/call","params":{"name":"delegate"}})", std::nullopt},
      {R"({"id":3,"method":"resources/list"})", R"({"jsonrpc":"2.0","id":3,)" + notFound},
      {R"({"id":3})", R"({"jsonrpc":"2.0","id":3,)" + notFound},
      {R"({"id":3,"method":7})", R"({"jsonrpc":"2.0","id":3,)" + notFound},
      {R"({"id":3,"method":"PING"})", R"({"jsonrpc":"2.0","id":3,)" + notFound},
      {R"({"id":4,"method":"tools\/list"})",
       R"({"jsonrpc":"2.0","id":4,"result":{"tools":)" + Tools() + "}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(answerLine(c.line), c.want) << c.line;
}

TEST(Answer, ToolCallTextFollowsWhetherARelayWasEverParked) {
  const std::string line = R"({"id":"c1","method":"tools/call","params":{"name":"list_peers"}})";
  auto reply = [](std::string_view text) {
    return R"({"jsonrpc":"2.0","id":"c1","result":{"content":[{"type":"text","text":")" +
           std::string(text) + R"("}],"isError":true}})";
  };
  EXPECT_EQ(answerLine(line, false), reply(kNoRelayText));
  EXPECT_EQ(answerLine(line, true), reply(kRelayDroppedText));
}

TEST(Answer, InitializeGivesServerInfoAndInstructions) {
  auto line = answerLine(R"({"id":0,"method":"initialize","params":{"protocolVersion":"x"}})");
  ASSERT_TRUE(line);
  std::string instructions = marshalNoHTML(std::string(Instructions())).value();
  EXPECT_NE(line->find("`inbox/<id>/`"), std::string::npos) << "HTML characters stay as they are";
  EXPECT_EQ(*line, R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26",)"
                   R"("serverInfo":{"name":"tandrel-delegation","version":"1.1.0"},)"
                   R"("capabilities":{"tools":{"listChanged":false}},"instructions":)" +
                       instructions + "}}");
}

TEST(Instructions, NameEveryToolInBackticks) {
  std::string_view text = Instructions();
  EXPECT_GT(text.size(), 1200u);
  EXPECT_FALSE(text.ends_with("\n"));
  auto tools = base::ParseJSON(Tools());
  ASSERT_TRUE(tools.is_array());
  for (const auto& t : tools) {
    std::string name = "`" + t["name"].get<std::string>() + "`";
    EXPECT_NE(text.find(name), std::string_view::npos) << name;
  }
}

// What each tool takes: property name to type ("agent" and "verdict" name string enums).
struct ToolSpec {
  std::string name;
  std::vector<std::string> required;
  std::map<std::string, std::string> properties;
};

TEST(Catalogue, MatchesTheToolTable) {
  const std::vector<ToolSpec> want = {
      {"worktree_create",
       {"title"},
       {{"title", "string"},
        {"prompt", "string"},
        {"tool", "agent"},
        {"init_git", "boolean"},
        {"base", "string"},
        {"nickname", "string"}}},
      {"worktree_status", {}, {}},
      {"worktree_merge", {}, {{"session_id", "string"}, {"into", "string"}, {"squash", "boolean"}}},
      {"delegate",
       {"title", "brief"},
       {{"title", "string"},
        {"brief", "string"},
        {"contract", "string"},
        {"scope", "array"},
        {"tool", "agent"},
        {"worktree", "boolean"},
        {"workspace", "string"},
        {"files", "array"},
        {"nickname", "string"}}},
      {"request",
       {"to", "text"},
       {{"to", "string"}, {"text", "string"}, {"files", "array"}, {"timeout_seconds", "integer"}}},
      {"list_peers", {}, {}},
      {"list_delegations", {}, {}},
      {"read_inbox", {}, {{"delegation_id", "string"}}},
      {"wait", {}, {{"delegation_id", "string"}, {"timeout_seconds", "integer"}}},
      {"ask",
       {"question"},
       {{"question", "string"}, {"delegation_id", "string"}, {"timeout_seconds", "integer"}}},
      {"report", {"text"}, {{"text", "string"}, {"delegation_id", "string"}}},
      {"deliver",
       {"summary"},
       {{"summary", "string"}, {"files", "array"}, {"delegation_id", "string"}}},
      {"answer", {"ask_id", "text"}, {{"ask_id", "string"}, {"text", "string"}}},
      {"steer",
       {"delegation_id", "text"},
       {{"delegation_id", "string"}, {"text", "string"}, {"files", "array"}}},
      {"close_delegation",
       {"delegation_id", "verdict"},
       {{"delegation_id", "string"}, {"verdict", "verdict"}, {"note", "string"}}},
      {"cancel", {"delegation_id"}, {{"delegation_id", "string"}, {"reason", "string"}}},
  };
  const base::Json agents = {"claude", "codex", "grok", "kimi", "omp"};
  const base::Json verdicts = {"accepted", "rejected"};

  bool ok = false;
  base::Json tools = base::ParseJSON(Tools(), &ok);
  ASSERT_TRUE(ok && tools.is_array());
  ASSERT_EQ(tools.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& t = tools[i];
    const auto& w = want[i];
    SCOPED_TRACE(w.name);
    std::vector<std::string> keys;
    for (const auto& [k, v] : t.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"}));
    EXPECT_EQ(t["name"], w.name);
    EXPECT_FALSE(t["description"].get<std::string>().empty());
    const auto& schema = t["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    ASSERT_TRUE(schema["properties"].is_object());
    if (w.required.empty()) {
      EXPECT_FALSE(schema.contains("required"));
    } else {
      EXPECT_EQ(schema["required"], base::Json(w.required));
    }
    std::map<std::string, std::string> props;
    for (const auto& [name, p] : schema["properties"].items()) {
      std::string type = p["type"];
      if (type == "array") {
        EXPECT_EQ(p["items"], base::Json({{"type", "string"}})) << name;
      }
      if (p.contains("enum")) {
        EXPECT_EQ(type, "string") << name;
        type = p["enum"] == agents ? "agent" : p["enum"] == verdicts ? "verdict" : "other enum";
      }
      props[name] = type;
    }
    EXPECT_EQ(props, w.properties);
  }
}

TEST(Catalogue, IsTheDataFileWithoutWhiteSpace) {
  EXPECT_EQ(&Tools(), &Tools()) << "made once";
  EXPECT_EQ(Tools(), CompactJSON(kCatalogText));
  EXPECT_EQ(Tools().find('\n'), std::string::npos);
  EXPECT_TRUE(kCatalogText.starts_with("[\n  {\n    \"name\": \"worktree_create\""))
      << "pretty-printed with two-space indentation";
  EXPECT_EQ(base::ParseJSON(Tools()), base::ParseJSON(kCatalogText));
}

}  // namespace
}  // namespace halvorn::delegation
