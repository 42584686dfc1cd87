#include "ctl.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "base/strings.h"

namespace halvorn {
namespace {

struct Case {
  std::vector<std::string> args;
  std::string method, path;
  std::optional<std::string> body;
  std::string refusal;  // when set, the expected standard error text (exit 2)
};

TEST(ParseCtlTest, VerbsBodiesAndPathForms) {
  const Case cases[] = {
      {{"health"}, "GET", "/health", std::nullopt, ""},
      {{"quit"}, "POST", "/halvorn/quit", "{}", ""},
      {{"start", R"({"tool":"codex",)", R"("cwd":"~"})"},
       "POST",
       "/agent-sessions/start",
       R"({"tool":"codex", "cwd":"~"})",
       ""},
      {{"status", " {bad json"}, "GET", "/halvorn/status", " {bad json", ""},
      {{"machine-name", "Studio", "PC"},
       "POST",
       "/halvorn/machine-name",
       R"({"name":"Studio PC"})",
       ""},
      {{"enroll", "tandrel-agent-host://x?a=<b>"},
       "POST",
       "/halvorn/enroll",
       R"({"link":"tandrel-agent-host://x?a=\u003cb\u003e"})",
       ""},
      {{"enroll-callback", "l"}, "POST", "/halvorn/enroll-callback", R"({"link":"l"})", ""},
      {{"/state"}, "GET", "/state", std::nullopt, ""},
      {{"state"}, "GET", "/state", std::nullopt, ""},
      {{"sessions/x"}, "GET", "/sessions/x", std::nullopt, ""},
      {{"agent-sessions/x", "{}"}, "POST", "/agent-sessions/x", "{}", ""},
      {{"/grid-layout", R"({"cells":[]})"}, "POST", "/grid-layout", R"({"cells":[]})", ""},
      {{"DELETE /remote/keys/abc"}, "DELETE", "/remote/keys/abc", std::nullopt, ""},
      {{"post /x"}, "post", "/x", std::nullopt, ""},
      {{"POST /x"}, "POST", "/x", "{}", ""},
      {{"status", "extra"}, "", "", std::nullopt, "ctl: the body must be a JSON object\n"},
      {{"nosuch", "words"}, "", "", std::nullopt, "ctl: the body must be a JSON object\n"},
      {{"nosuch"}, "", "", std::nullopt, "ctl: unknown verb \"nosuch\"\n"},
      {{"a:b/c"}, "", "", std::nullopt, "ctl: unknown verb \"a:b/c\"\n"},
      {{" /x"}, "", "", std::nullopt, "ctl: unknown verb \" /x\"\n"},
      {{"GET x"}, "", "", std::nullopt, "ctl: unknown verb \"GET x\"\n"},
      {{"GET /"}, "GET", "/", std::nullopt, ""},
      {{"GET "}, "", "", std::nullopt, "ctl: unknown verb \"GET \"\n"},
      {{"bad\tverb"}, "", "", std::nullopt, "ctl: unknown verb \"bad\\tverb\"\n"},
  };
  for (const auto& c : cases) {
    std::string label = base::Join(c.args, "|");
    auto got = ParseCtl(c.args);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().message, c.refusal) << label;
      EXPECT_EQ(got.error().code, 2) << label;
      continue;
    }
    ASSERT_TRUE(got) << label << ": " << got.error().message;
    EXPECT_EQ(got->method, c.method) << label;
    EXPECT_EQ(got->path, c.path) << label;
    EXPECT_EQ(got->body, c.body) << label;
  }
}

TEST(ParseCtlTest, UsageListsEveryVerb) {
  auto got = ParseCtl({});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, 2);
  const std::string& text = got.error().message;
  EXPECT_TRUE(text.starts_with("usage: tandrel-halvorn ctl <verb> [json]\nverbs: ")) << text;
  EXPECT_TRUE(text.ends_with(", or a /path\n")) << text;
  std::set<std::string_view> verbs;
  for (const auto& v : CtlVerbs()) {
    verbs.insert(v.verb);
    EXPECT_NE(text.find(std::string(v.verb) + ","), std::string::npos) << v.verb;
  }
  EXPECT_EQ(verbs.size(), 17u);
}

}  // namespace
}  // namespace halvorn
