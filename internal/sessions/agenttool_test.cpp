#include "sessions/agenttool.h"

#include <gtest/gtest.h>

#include "sessions/sessions.h"

namespace halvorn::sessions {
namespace {

TEST(AgentToolTest, RecognisesAgentsOnWindowsAndLinuxCommandLines) {
  struct Case {
    std::string line, tool;
  } cases[] = {
      // Windows command lines
      {R"("C:\Program Files\nodejs\node.exe" C:\Users\me\AppData\Roaming\npm\node_modules\@openai\codex\bin\codex.js)",
       "codex"},
      {R"(C:\nodejs\node.exe --no-warnings C:\npm\claude)", "claude"},
      {R"(C:\Users\me\.local\bin\claude-x86_64-pc-windows-msvc.exe --resume x)", "claude"},
      {R"(C:\Users\me\.local\share\claude\versions\2.1.3 --continue)", "claude"},
      {R"(C:\Users\me\AppData\Roaming\npm\claude.cmd)", "claude"},
      {R"(C:\Users\me\claudette.exe)", ""},
      {R"("C:\Program Files\Grok\GROK.EXE")", "grok"},
      {R"(powershell.exe -File C:\omp\omp.ps1)", ""},
      {R"(C:\x\omp.ps1)", "omp"},
      // Linux command lines
      {"/usr/bin/node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js", "claude"},
      {"node --enable-source-maps /home/me/.local/lib/node_modules/@openai/codex/bin/codex.js",
       "codex"},
      {"bun -x kimi", "kimi"},
      {"node", ""},
      {"node -e x", ""},
      {"/home/me/.local/share/claude/versions/2.1.3", "claude"},
      {"codex-aarch64-unknown-linux-musl exec", "codex"},
      {"codex-arm64 exec", ""},
      {"kimi.mjs", "kimi"},
      {"omp.CJS", "omp"},
      {"/usr/bin/python3 /home/me/grok", ""},
      {"sh -c claude", ""},
      {"  claude  ", "claude"},
      {"\tclaude", ""},
      {"\"/opt/my tools/claude\" --x", "claude"},
      {"/opt/my tools/claude", ""},
      {"", ""},
      {"\"\"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentTool(c.line), c.tool) << c.line;
}

}  // namespace
}  // namespace halvorn::sessions
