#include "shims/tmux/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/strings.h"
#include "shims/tmux/parts.h"
#include "shims/tmux/recorder_test.h"

namespace halvorn::shims {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

struct RunOutcome {
  int status;
  std::string out, err;
  bool operator==(const RunOutcome&) const = default;
};
std::ostream& operator<<(std::ostream& o, const RunOutcome& x) {
  return o << x.status << " out=[" << x.out << "] err=[" << x.err << "]";
}

// Windows 0 to 3 with window 1 active; window 3 hidden.
std::vector<panes::Window> fourWindows() {
  std::vector<panes::Window> w = {window(0, "zero"), window(1, "one", true), window(2, "two"),
                                  window(3, "sign-in")};
  w[3].Hidden = true;
  return w;
}

RunOutcome run(RecordingClient& fc, const Words& args,
               std::map<std::string, std::string> env = {}) {
  TestRun t(&fc, std::move(env));
  int status = t.r.main(args);
  return {status, t.out.text, t.err.text};
}

TEST(TmuxDisplay, DisplayAndListCommands) {
  struct ListCase {
    Words args;
    RunOutcome want;
  };
  const ListCase cases[] = {
      {{"display", "-p", "#{window_index}"}, {0, "3\n", ""}},
      {{"display", "#{window_index}"}, {0, "", ""}},
      {{"display", "-p", "-l", "#{x} %H"}, {0, "#{x} %H\n", ""}},
      {{"display", "-p", "-t", "nosuch", "#{session_name}"}, {0, "\n", ""}},
      {{"display", "-p", "-F", "#{pane_id}", "ignored"}, {0, "%3\n", ""}},
      {{"display", "-p", "-c", "nobody", "x"}, {1, "", "can't find client: nobody\n"}},
      {{"display", "-p", "-c", "/dev/client-2", "#{client_name}"},
       {0, "/dev/pty/tandrel-client-2\n", ""}},
      {{"lsw", "-F", "#{window_index}", "-f", "#{window_active}"}, {0, "1\n", ""}},
      {{"lsw", "-F", "#{window_index}", "-f", "0"}, {0, "", ""}},
      {{"lsw", "-F", "#{window_index}", "-f", "00"}, {0, "0\n1\n2\n", ""}},
      {{"lsw", "-t", "x"}, {1, "", "can't find session: x\n"}},
      {{"lsw", "-a", "-t", "x", "-F", "#{window_index}"}, {0, "0\n1\n2\n", ""}},
      {{"lsp", "-t", "9"}, {1, "", "can't find window: 9\n"}},
      {{"lsp", "-a", "-F", "#{session_name}:#{window_index}"},
       {0, "tandrel:0\ntandrel:1\ntandrel:2\n", ""}},
      {{"lsp", "-t", "3", "-F", "#{pane_id}"}, {0, "%3\n", ""}},
      {{"lsc", "-F", "#{client_name}"},
       {0, "/dev/pty/tandrel-client-1\n/dev/pty/tandrel-client-2\n", ""}},
      {{"lsc", "-t", "view-1", "-F", "#{client_name}"}, {0, "/dev/pty/tandrel-client-2\n", ""}},
      {{"lsc", "-t", "tandrel", "-F", "#{client_name}"}, {0, "/dev/pty/tandrel-client-1\n", ""}},
      {{"lsc", "-F", "#{client_name}:#{window_index}", "-f", "#{==:#{window_index},2}"},
       {0, "/dev/pty/tandrel-client-2:2\n", ""}},
      {{"ls", "-F", "#{session_name} #{session_windows}"}, {0, "tandrel 3\n", ""}},
  };
  for (const auto& c : cases) {
    RecordingClient fc;
    fc.windows = fourWindows();
    fc.clients = {clientInfo("client-1", "attached", "/dev/pty/tandrel-client-1"),
                  clientInfo("client-2", "attached", "/dev/pty/tandrel-client-2", "view-1")};
    fc.clients[0].Window = 1;
    fc.clients[1].Window = 2;
    EXPECT_EQ(run(fc, c.args, {{"TANDREL_WINDOW", "3"}}), c.want) << base::Join(c.args, " ");
  }
}

TEST(TmuxDisplay, DefaultFormatsAndAllVariables) {
  RecordingClient fc;
  fc.windows = fourWindows();
  auto lines = base::Split(run(fc, {"lsw"}).out, "\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "1: one* (1 panes) [80x24] [layout b25e,80x24,0,0,1] @1 (active)");
  EXPECT_EQ(run(fc, {"lsp", "-s"}).out.substr(0, 4), "0.0:");
  RunOutcome a = run(fc, {"display", "-a"});
  EXPECT_NE(a.out.find("\npane_id=%1\n"), std::string::npos);
  EXPECT_EQ(a.out.find("client_name="), std::string::npos) << "no client, no client variables";
  auto all = base::Split(a.out, "\n");
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end() - 1));

  RecordingClient none;
  EXPECT_EQ(run(none, {"ls", "-F", "#{session_windows} windows"}),
            (RunOutcome{0, "0 windows\n", ""}));
}

TEST(TmuxDisplay, CurrentCommandIsAskedForOnlyWhereAFormatReadsIt) {
  struct CommandCase {
    Words args;
    std::string out;
    int fullCalls;  // records asked for with their Command
  };
  const CommandCase cases[] = {
      {{"display", "-p", "#{pane_id}"}, "%1\n", 0},
      {{"lsw", "-F", "#{window_index}"}, "0\n1\n2\n", 0},
      {{"capture-pane", "-p", "-t", "2"}, "screen of 2\n", 0},
      {{"lsw", "-F", "#{window_index}:#{pane_current_command}"}, "0:vim\n1:bash\n2:make\n", 1},
      {{"display", "-p", "-t", "2", "#{pane_current_command}"}, "make\n", 1},
      // Named only inside an option's text: the window's record is asked for again.
      {{"display", "-p", "-t", "2", "#{E:@show}"}, "make\n", 1},
      {{"lsw", "-F", "#{E:@show}"}, "vim\n\nmake\n", 2},
  };
  for (const auto& c : cases) {
    RecordingClient fc;
    fc.windows = fourWindows();
    fc.windows[0].Command = "vim";
    fc.windows[0].Options["@show"] = "#{pane_current_command}";
    fc.windows[1].Command = "bash";
    fc.windows[2].Command = "make";
    fc.windows[2].Options["@show"] = "#{pane_current_command}";
    fc.captured = "screen of 2";
    EXPECT_EQ(run(fc, c.args), (RunOutcome{0, c.out, ""})) << base::Join(c.args, " ");
    EXPECT_EQ(fc.fullCalls, c.fullCalls) << base::Join(c.args, " ");
  }
}

TEST(TmuxOptions, SetAndShowAcrossScopes) {
  fs::remove(optFile());
  RecordingClient fc;
  fc.windows = fourWindows();
  const std::map<std::string, std::string> inWindow2{{"TANDREL_WINDOW", "2"}};
  struct OptCase {
    Words args;
    RunOutcome want;
  };
  const OptCase steps[] = {
      {{"set-option", "-g", "@color", "red"}, {0, "", ""}},
      {{"show-options", "-g", "@color"}, {0, "@color red\n", ""}},
      {{"show-options", "-gv", "@color"}, {0, "red\n", ""}},
      {{"show-options", "@color"}, {1, "", "invalid option: @color\n"}},
      {{"set-option", "@note", "two words"}, {0, "", ""}},
      {{"show-options", "@note"}, {0, "@note \"two words\"\n", ""}},
      {{"set-option", "-o", "@note", "x"}, {1, "", "already set: @note\n"}},
      {{"set-option", "-a", "@note", "x"}, {0, "", ""}},
      {{"show-options", "-v", "@note"}, {0, "two wordsx\n", ""}},
      {{"set-option", "-u", "@note"}, {0, "", ""}},
      {{"show-options", "-q", "@note"}, {0, "", ""}},
      {{"set-option", "@note"}, {1, "", "empty value\n"}},
      {{"set-option", "status", "off"}, {0, "", ""}},
      {{"set-window-option", "@tag", "x"}, {0, "", ""}},
      {{"set-option", "-w", "-t", "9", "@tag", "x"}, {1, "", "no such window: 9\n"}},
      {{"set-option", "-p", "-t", "9", "@tag", "x"}, {1, "", "no such pane: 9\n"}},
      {{"set-option", "-q", "-w", "-t", "9", "@tag", "x"}, {1, "", ""}},
      {{"show-options", "-q", "-w", "-t", "9"}, {0, "", ""}},
      {{"set-option", "-w", "-F", "@label", "#{window_name}!"}, {0, "", ""}},
      {{"show-window-options"}, {0, "@label two!\n@tag x\n", ""}},
      {{"show-options", "-g", "history-limit"}, {0, "history-limit 10000\n", ""}},
      {{"show-options", "-g", "default-command"}, {0, "default-command ''\n", ""}},
      {{"show-options", "history-limit"}, {0, "", ""}},
      {{"set-option", "-w", "-o", "@tag", "y"}, {1, "", "already set: @tag\n"}},
      {{"set-option", "-w", "-u", "@tag"}, {0, "", ""}},
      {{"show-options", "-w", "@tag"}, {1, "", "invalid option: @tag\n"}},
  };
  for (const auto& s : steps)
    EXPECT_EQ(run(fc, s.args, inWindow2), s.want) << base::Join(s.args, " ");
  std::ifstream f(optFile());
  std::string saved((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(saved.find("\"@color\":\"red\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("@note"), std::string::npos) << "unset is saved too: " << saved;
}

TEST(TmuxWindows, SelectKillResizeRefresh) {
  struct WinCase {
    Words args;
    RunOutcome want;
    Words calls;
  };
  const WinCase cases[] = {
      {{"select-window", "-t", "2"}, {0, "", ""}, {"select 2"}},
      {{"select-window", "-n"}, {0, "", ""}, {"select 2"}},
      {{"select-window", "-p"}, {0, "", ""}, {"select 0"}},
      {{"select-window", "-l"}, {1, "", "no last window\n"}, {}},
      {{"select-window", "-t", "7"}, {1, "", "can't find window: 7\n"}, {}},
      {{"kill-window", "-t", "0"}, {0, "", ""}, {"kill 0"}},
      {{"kill-window", "-a", "-t", "1"}, {0, "", ""}, {"kill 0", "kill 2"}},
      {{"has-session", "-t", "tan"}, {0, "", ""}, {}},
      {{"has-session", "-t", "nope"}, {1, "", "can't find session: nope\n"}, {}},
      {{"kill-session", "-t", "view-3"}, {0, "", ""}, {"detach view-3"}},
      {{"kill-session"}, {0, "", ""}, {"kill 0", "kill 1", "kill 2"}},
      {{"kill-session", "-t", "build"}, {1, "", "can't find session: build\n"}, {}},
      {{"resize-window", "-x", "0"}, {1, "", "width invalid\n"}, {}},
      {{"resize-window", "-y", "10001"}, {1, "", "height invalid\n"}, {}},
      {{"resize-window", "-L", "x"}, {1, "", "adjustment invalid\n"}, {}},
      {{"resize-window", "-L", "5"}, {0, "", ""}, {"resize 1 75x24"}},
      {{"resize-window", "-U", "100"}, {0, "", ""}, {"resize 1 80x1"}},
      {{"resize-window", "-R", "-D"}, {0, "", ""}, {"resize 1 81x24"}},
      {{"resize-window", "-A", "-x", "100"}, {0, "", ""}, {}},
      {{"resize-window", "-t", "2", "-x", "120", "-y", "40"}, {0, "", ""}, {"resize 2 120x40"}},
      {{"refresh-client", "-t", "client-1", "-C", "120x40"},
       {0, "", ""},
       {"refresh client-1 - 120x40"}},
      {{"refresh-client", "-t", "client-1", "-C", "120,40", "-f", "ignore-size,x"},
       {0, "", ""},
       {"refresh client-1 1 120x40"}},
      {{"refresh-client", "-t", "client-1", "-f", "ignore-size,!ignore-size"},
       {0, "", ""},
       {"refresh client-1 0 0x0"}},
      {{"refresh-client", "-t", "client-1", "-C", "120"}, {1, "", "bad size argument\n"}, {}},
      {{"refresh-client", "-t", "client-1", "-f", "other"}, {0, "", ""}, {}},
      {{"refresh-client", "-t", "client-9"}, {1, "", "can't find client: client-9\n"}, {}},
      {{"refresh-client"}, {1, "", "no current client\n"}, {}},
  };
  for (const auto& c : cases) {
    RecordingClient fc;
    fc.windows = fourWindows();
    fc.clients = {clientInfo("client-1", "attached")};
    EXPECT_EQ(run(fc, c.args), c.want) << base::Join(c.args, " ");
    EXPECT_EQ(fc.calls, c.calls) << base::Join(c.args, " ");
  }
  RecordingClient fc;
  fc.windows = fourWindows();
  EXPECT_EQ(run(fc, {"refresh-client"}, {{"TMUX_PANE", "%1"}}), (RunOutcome{0, "", ""}));
  fc.windows[1].Active = false;
  fc.windows[2].Active = true;
  EXPECT_EQ(run(fc, {"select-window", "-n"}).status, 0);
  EXPECT_EQ(fc.calls.back(), "select 0") << "wraps from the last visible window to the first";
}

TEST(TmuxWindows, ScratchSessionsAreTheirOwnWindows) {
  RecordingClient fc;
  fc.windows = fourWindows();
  const Words idiom = {"has-session", "-t", "build", ";"};
  RunOutcome first = run(fc, {"new-session", "-d", "-s", "build", "make"});
  EXPECT_EQ(first, (RunOutcome{0, "", ""}));
  ASSERT_EQ(fc.created.size(), 1u);
  EXPECT_EQ(fc.created[0].Options.at("@tandrel_scratch"), "build");
  EXPECT_EQ(fc.created[0].Name, "make");
  EXPECT_EQ(run(fc, {"new-session", "-d", "-s", "build"}),
            (RunOutcome{1, "", "duplicate session: build\n"}));
  EXPECT_EQ(run(fc, {"new-session", "-d", "-A", "-s", "build"}).status, 0);
  EXPECT_EQ(run(fc, {"has-session", "-t", "build"}).status, 0);
  EXPECT_EQ(fc.created.size(), 1u) << "-A finds the scratch window again";
  EXPECT_EQ(run(fc, {"new-session", "-d", "-P", "-s", "t2"}).out, "tandrel:\n");
  EXPECT_EQ(run(fc, {"new-session", "-s", "tandrel"}),
            (RunOutcome{1, "", "duplicate session: tandrel\n"}));

  fc.calls.clear();
  EXPECT_EQ(run(fc, {"kill-session", "-t", "build"}).status, 0);
  EXPECT_EQ(fc.calls, Words{"kill 4"}) << "only the scratch session's window";
  fc.calls.clear();
  EXPECT_EQ(run(fc, {"kill-session", "-t", "tandrel"}).status, 0);
  EXPECT_EQ(fc.calls, (Words{"kill 0", "kill 1", "kill 2", "kill 5"}))
      << "every visible window, scratch ones included; the hidden one stays";
}

TEST(TmuxNew, WindowRequestsAndOutput) {
  EXPECT_EQ(firstWord("C:\\tools\\node.exe app.js"), "node");
  EXPECT_EQ(firstWord("python3 -m venv env"), "python3");
  EXPECT_EQ(firstWord("  /usr/bin/npm test"), "npm");
  EXPECT_EQ(firstWord(""), "bash");

  RecordingClient fc;
  fc.windows = fourWindows();
  TestRun t(&fc, {{"PATH", "relative:/bin"}, {"HOME", "/home/someone"}});
  t.r.environment = [] {
    return Words{"PATH=/bin", "tmux=lower", "TMUX=/tmp/x", "TANDREL_WINDOW=1", "KEEP=1"};
  };
  EXPECT_EQ(t.r.main(Words{"new-window", "-d", "-P", "-e", "FOO=1", "-e", "TMUX=x", "npm test"}),
            0);
  EXPECT_EQ(t.out.text, "tandrel:4.0\n");
  ASSERT_EQ(fc.created.size(), 1u);
  const panes::NewWindowRequest& req = fc.created[0];
  EXPECT_EQ(req.Name, "npm");
  ASSERT_EQ(req.Argv.size(), 3u);
  EXPECT_TRUE(req.Argv[0].starts_with("/") && req.Argv[0].ends_with("/bash")) << req.Argv[0];
  EXPECT_EQ(req.Argv[1], "-c");
  EXPECT_EQ(req.Argv[2], "npm test");
  EXPECT_EQ(req.Env, (Words{"PATH=/bin", "KEEP=1", "FOO=1", "TMUX=x"}));
  EXPECT_EQ(req.SetEnv, (Words{"FOO=1", "TMUX=x"})) << "the -e values as set on purpose";
  EXPECT_EQ(fc.calls, Words{"new 4"}) << "-d leaves the active window";

  fc.calls.clear();
  TestRun u(&fc);
  EXPECT_EQ(u.r.main(Words{"new-window", "-n", "logs", "-c", "/nowhere/app"}), 0);
  EXPECT_EQ(fc.created[1].Name, "logs");
  EXPECT_EQ(fc.created[1].Cwd, "/nowhere/app");
  EXPECT_EQ(fc.created[1].Argv.back(), "-i");
  EXPECT_EQ(fc.calls, (Words{"new 5", "select 5"}));
  EXPECT_EQ(run(fc, {"new-window", "a", "b"}).status, 0);
  EXPECT_EQ(fc.created[2].Argv, (Words{"a", "b"}));
  EXPECT_EQ(fc.created[2].Name, "a");

  EXPECT_EQ(run(fc, {"new-window", "-t", "x:1"}), (RunOutcome{1, "", "can't find session: x\n"}));
  EXPECT_EQ(run(fc, {"new-window", "-d", "-t", "7"}).status, 0);
  EXPECT_EQ(run(fc, {"new-window", "-d", "-t", "tan:"}).status, 0);

  RecordingClient nobash;
  nobash.windows = fourWindows();
  const std::map<std::string, std::string> noPath{{"PATH", "/nonexistent"},
                                                  {"TANDREL_GIT_BASH", "relative/bash"}};
  TestRun v(&nobash, noPath);
  std::string found = shellPath(v.r.env).value_or("");
  if (found.empty()) {
    EXPECT_EQ(run(nobash, {"new-window"}, noPath),
              (RunOutcome{1, "", "create window failed: bash not found\n"}));
    EXPECT_EQ(run(nobash, {"new-session", "-d", "-s", "x"}, noPath),
              (RunOutcome{1, "", "create session failed: bash not found\n"}));
  } else {
    EXPECT_TRUE(found == "/bin/bash" || found == "/usr/bin/bash") << found;
  }
  TestRun w(&nobash, {{"TANDREL_GIT_BASH", "/bin/sh"}});
  EXPECT_EQ(shellPath(w.r.env).value_or(""), "/bin/sh");
}

TEST(TmuxCapture, PrintedOrKeptAsBuffer) {
  struct CapCase {
    Words args;
    RunOutcome want;
    Words calls;
  };
  const CapCase cases[] = {
      {{"capture-pane", "-p", "-S", "-5", "-E", "-1"}, {0, "a\nb\n", ""}, {"capture 1 -5 -1 0000"}},
      {{"capture-pane", "-p", "-S", "abc", "-E", "-", "-J", "-e"},
       {0, "a\nb\n", ""},
       {"capture 1 0 - 0111"}},
      {{"capture-pane", "-p", "-S", "-", "-t", "2"}, {0, "a\nb\n", ""}, {"capture 2 - - 1000"}},
      {{"capture-pane", "-a", "-p"}, {1, "", "no alternate screen\n"}, {}},
      {{"capture-pane", "-a", "-q", "-p"}, {0, "", ""}, {}},
      {{"capture-pane", "-a", "-p", "-t", "2"}, {0, "a\nb\n", ""}, {"capture 2 - - 0000"}},
      {{"capture-pane"}, {0, "", ""}, {"capture 1 - - 0000", "set-buffer buffer0 3"}},
      {{"capture-pane", "-b", "x", "-C"}, {0, "", ""}, {"capture 1 - - 0000", "set-buffer x 3"}},
      {{"capture-pane", "-t", "8"}, {1, "", "can't find pane: 8\n"}, {}},
  };
  for (const auto& c : cases) {
    RecordingClient fc;
    fc.windows = fourWindows();
    fc.captured = "a\nb";
    fc.screens[1] = screen(24, 0, 0, true, false);
    fc.screens[2] = screen(24, 0, 0, true, true);
    EXPECT_EQ(run(fc, c.args), c.want) << base::Join(c.args, " ");
    EXPECT_EQ(fc.calls, c.calls) << base::Join(c.args, " ");
  }
  RecordingClient fc;
  fc.windows = fourWindows();
  fc.captured = "";
  EXPECT_EQ(run(fc, {"capture-pane", "-p"}).out, "\n") << "an empty capture is one newline";
  fc.captured = "\x1b\xc3\xa9\\\n";
  EXPECT_EQ(run(fc, {"capture-pane", "-p", "-C"}).out, "\\033\\303\\251\\\\\n");
}

TEST(TmuxBuffers, LoadSetPasteDelete) {
  fs::path file = fs::path(testDataDir()) / "load.txt";
  { std::ofstream(file) << "from a file"; }
  struct BufCase {
    Words args;
    RunOutcome want;
    Words calls;
  };
  const BufCase cases[] = {
      {{"load-buffer", file.string()}, {0, "", ""}, {"set-buffer buffer0 11"}},
      {{"load-buffer", "-b", "x", "/no/such/file"},
       {1, "", "/no/such/file: No such file or directory\n"},
       {}},
      {{"load-buffer", "-b", "zero", "/dev/zero"}, {1, "", "/dev/zero: file too large\n"}, {}},
      {{"load-buffer", "-"}, {0, "", ""}, {"set-buffer buffer0 0"}},
      {{"set-buffer", "-b", "n", "data"}, {0, "", ""}, {"set-buffer n 4"}},
      {{"set-buffer"}, {1, "", "no data specified\n"}, {}},
      {{"paste-buffer", "-t", "2", "-p", "-r", "-d", "-b", "have"},
       {0, "", ""},
       {"paste have 2 111"}},
      {{"paste-buffer", "-b", "nosuch"}, {1, "", "no buffer nosuch\n"}, {"paste nosuch 1 000"}},
      {{"paste-buffer", "-t", "9"}, {1, "", "can't find pane: 9\n"}, {}},
      {{"delete-buffer", "-b", "nosuch"},
       {1, "", "unknown buffer: nosuch\n"},
       {"delete-buffer nosuch"}},
      {{"delete-buffer"}, {1, "", "unknown buffer: buffer0\n"}, {"delete-buffer buffer0"}},
      {{"delete-buffer", "-b", "have"}, {0, "", ""}, {"delete-buffer have"}},
  };
  for (const auto& c : cases) {
    RecordingClient fc;
    fc.windows = fourWindows();
    fc.buffers["have"] = "x";
    EXPECT_EQ(run(fc, c.args), c.want) << base::Join(c.args, " ");
    EXPECT_EQ(fc.calls, c.calls) << base::Join(c.args, " ");
  }
  RecordingClient empty;
  empty.windows = fourWindows();
  EXPECT_EQ(run(empty, {"paste-buffer"}), (RunOutcome{1, "", "no buffer\n"}));
  fs::remove(file);
}

}  // namespace
}  // namespace halvorn::shims
