#include "hooks/hooks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "hooks/plan.h"

namespace halvorn::hooks {
namespace {

const vpath::Mapper kLinux{"/home/ann", "/var/tmp", false};

std::string settingsText(std::string_view exe) { return base::WriteJSON(SettingsDocument(exe), 2); }

TEST(SettingsDocument, SortedTwoBlankIndentWithoutFinalLineFeed) {
  const std::string cmd = R"(\"/d/bin/tandrel-halvorn\" __hook )";
  auto entry = [&](std::string_view event, std::string_view matcher, bool last) {
    std::string s = "      {\n        \"hooks\": [\n          {\n            \"command\": \"" +
                    cmd + std::string(event) +
                    "\",\n            \"type\": \"command\"\n          }\n"
                    "        ]";
    if (!matcher.empty()) s += ",\n        \"matcher\": \"" + std::string(matcher) + "\"";
    return s + "\n      }" + (last ? "\n" : ",\n");
  };
  // Every way a turn ends runs the same two commands.
  const std::string turnEnd = entry("done", "", false) + entry("pq-clear", "", true) + "    ],\n";
  std::string want = "{\n  \"hooks\": {\n";
  want += "    \"Interrupt\": [\n" + turnEnd;
  want += "    \"Notification\": [\n" + entry("needsInput", "", true) + "    ],\n";
  want += "    \"PostToolUse\": [\n" + entry("pq-clear", "AskUserQuestion", true) + "    ],\n";
  want += "    \"PreToolUse\": [\n" + entry("working", "", false) +
          entry("pq-save", "AskUserQuestion", true) + "    ],\n";
  want += "    \"SessionStart\": [\n" + entry("done", "", true) + "    ],\n";
  want += "    \"Stop\": [\n" + turnEnd;
  want += "    \"StopFailure\": [\n" + turnEnd;
  want += "    \"UserPromptSubmit\": [\n" + entry("working", "", true) + "    ]\n";
  want += "  },\n  \"permissions\": {\n    \"allow\": [\n      \"mcp__delegation\"\n    ]\n  }\n}";
  EXPECT_EQ(settingsText("/d/bin/tandrel-halvorn"), want);
}

TEST(SettingsDocument, WindowsPathsUseSlashesInHooksAndKeepBackslashesForMCP) {
  const std::string exe = R"(C:\Users\u1\AppData\Local\TandrelHalvorn\bin\tandrel-halvorn.exe)";
  EXPECT_EQ(HookCommandFor(exe, "working"),
            R"("C:/Users/u1/AppData/Local/TandrelHalvorn/bin/tandrel-halvorn.exe" __hook working)");
  auto settings = SettingsDocument(exe);
  EXPECT_EQ(settings["hooks"]["Stop"][1]["hooks"][0]["command"], HookCommandFor(exe, "pq-clear"));
  EXPECT_EQ(base::WriteJSON(MCPDocument(exe), 2),
            "{\n  \"mcpServers\": {\n    \"delegation\": {\n      \"alwaysLoad\": true,\n"
            "      \"args\": [\n        \"__mcp-delegation\"\n      ],\n"
            "      \"command\": \"C:\\\\Users\\\\u1\\\\AppData\\\\Local\\\\TandrelHalvorn\\\\bin"
            "\\\\tandrel-halvorn.exe\"\n    }\n  }\n}");
}

TEST(ReportedState, NotificationKindsDecideWhetherAndWhatToReport) {
  struct Case {
    std::string event, input;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"done", "{}", "done"},
      {"working", R"({"notification_type":"idle_prompt"})", "working"},
      {"customEvent", "{}", "customEvent"},
      {"needsInput", "{}", "needsInput"},
      {"needsInput", R"({"notification_type":""})", "needsInput"},
      {"needsInput", R"({"notification_type":7})", "needsInput"},
      {"needsInput", R"({"notification_type":null})", "needsInput"},
      {"needsInput", R"({"notification_type":"idle_prompt"})", "done"},
      {"needsInput", R"({"notification_type":"agent_needs_input"})", "needsInput"},
      {"needsInput", R"({"notification_type":"permission_prompt"})", "needsInput"},
      {"needsInput", R"({"notification_type":"elicitation_dialog"})", "needsInput"},
      {"needsInput", R"({"notification_type":"elicitation_url_dialog"})", "needsInput"},
      {"needsInput", R"({"notification_type":"auth_success"})", std::nullopt},
      {"needsInput", R"({"notification_type":"Idle_Prompt"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReportedState(c.event, ParseInput(c.input)), c.want) << c.event << " " << c.input;
  }
}

TEST(ParseInput, AnythingButAnObjectIsEmpty) {
  for (std::string_view raw : {"", "not json", "[1,2]", "\"cwd\"", "{\"cwd\":\"/x\"", "null"}) {
    auto v = ParseInput(raw);
    EXPECT_TRUE(v.is_object() && v.empty()) << raw;
  }
  // A bad byte inside a string costs that character only, not the fields beside it.
  auto v = ParseInput("{\"cwd\":\"/a\xff\",\"session_id\":\"s1\"}");
  EXPECT_EQ(StringField(v, "session_id"), "s1");
  EXPECT_EQ(StringField(v, "cwd"), "/a\xEF\xBF\xBD");
}

TEST(BuildReport, OptionalFieldsAreLeftOutWhenEmpty) {
  struct Case {
    std::string pane, input, want;
  };
  const std::vector<Case> cases = {
      {"", "", R"({"window":3,"state":"done"})"},
      {"%7", R"({"transcript_path":"","session_id":""})",
       R"({"window":3,"pane":"%7","state":"done"})"},
      {"", R"({"transcript_path":"/home/ann/.claude/projects/p/s.jsonl","session_id":"abc"})",
       R"({"window":3,"state":"done","transcript":"/home/ubuntu/.claude/projects/p/s.jsonl",)"
       R"("agentSession":"abc"})"},
      {"", R"({"transcript_path":"/var/tmp/t.jsonl"})",
       R"({"window":3,"state":"done","transcript":"/tmp/t.jsonl"})"},
      {"", R"({"transcript_path":"relative/t.jsonl","session_id":42})",
       R"({"window":3,"state":"done","transcript":"relative/t.jsonl"})"},
  };
  for (const auto& c : cases) {
    Report r = BuildReport(3, c.pane, "done", ParseInput(c.input), kLinux);
    EXPECT_EQ(base::WriteJSON(base::ToJson(r)), c.want) << c.input;
  }
}

TEST(ParseWindow, OnlyDecimalIntegers) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> want;
  };
  const std::vector<Case> cases = {
      {"3", 3},
      {"0", 0},
      {"+12", 12},
      {"-1", -1},
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"3x", std::nullopt},
      {" 3", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseWindow(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(PQFileIn, FolderNamesTheFileInItsVirtualForm) {
  struct Case {
    std::string input, processCwd, want;
  };
  const std::vector<Case> cases = {
      {R"({"cwd":"/home/ann/proj.x"})", "/elsewhere", "/t/pq--home-ubuntu-proj-x.json"},
      {R"({"cwd":"/home/ubuntu/my.app"})", "/elsewhere", "/t/pq--home-ubuntu-my-app.json"},
      {R"({"cwd":""})", "/home/ann/w", "/t/pq--home-ubuntu-w.json"},
      {R"({"cwd":5})", "/srv/a.b/c", "/t/pq--srv-a-b-c.json"},
      {"garbage", "/var/tmp/q", "/t/pq--tmp-q.json"},
  };
  for (const auto& c : cases) {
    std::string folder = HookFolder(ParseInput(c.input), c.processCwd, kLinux);
    EXPECT_EQ(PQFileIn("/t", folder), c.want) << c.input;
  }
}

TEST(PinContent, BashFormOfThePathThenPaneAndBlank) {
  EXPECT_EQ(PinContent(kLinux, "/home/ubuntu/.claude/projects/p/s.jsonl", "%7"),
            "/home/ann/.claude/projects/p/s.jsonl\n%7 \n");
  const vpath::Mapper windows{R"(C:\Users\Ann Lee)", "", true};
  EXPECT_EQ(PinContent(windows, "/home/ubuntu/.claude/projects/p/s.jsonl", ""),
            "/c/Users/Ann Lee/.claude/projects/p/s.jsonl\n \n");
  EXPECT_EQ(PinFileIn("/t", 3), "/t/transcript-3.path");
}

}  // namespace
}  // namespace halvorn::hooks
