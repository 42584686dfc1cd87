#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/env.h"
#include "paths/paths.h"
#include "shims/envguard_test.h"
#include "shims/system.h"
#include "shims/tmux/context.h"
#include "shims/tmux/testrun_test.h"

namespace halvorn::shims {
namespace {

// Sunday 2025-12-07 09:05:03 UTC.
constexpr int64_t kSunday = 1765098303;

base::SysTime unixTime(int64_t s) { return base::SysTime{} + std::chrono::seconds(s); }

// Windows 0 "editor" (active), 2 "foo" and 5 "bench", 1 hidden; clients 1 and 2; TZ=UTC.
class TmuxFormat : public ::testing::Test {
 public:
  TmuxFormat() : run(&fc) {
    panes::Window editor = window(0, "editor", true);
    editor.PID = 4242;
    editor.Command = "vim";
    editor.Cwd = paths::Home() + "/src";
    editor.StartedAt = unixTime(kSunday);
    editor.Options = {
        {"@foo", "foo"},   {"@fmt", "#{window_index}"},      {"@tfmt", "%H #{window_index}"},
        {"@opt", "a b;c"}, {"@uni", "\xc3\xa9\xe4\xb8\xad"}, {"@both", "window"}};
    panes::Window foo = window(2, "foo");
    foo.Width = 200;
    foo.Height = 50;
    foo.PaneID = "%3";
    foo.Alive = false;
    foo.ExitCode = 3;
    foo.Title = "make";
    panes::Window hidden = window(1, "signin");
    hidden.Hidden = true;
    fc.windows = {editor, hidden, foo, window(5, "bench")};
    fc.screens[0] = screen(24, 4, 7, true, false);
    fc.screens[2] = screen(50, 0, 0, false, true);
    fc.clients = {clientInfo("client-1", "attached,focused,UTF-8"),
                  clientInfo("client-2", "attached,read-only", "/dev/pty/tandrel-client-2",
                             "view-2", unixTime(kSunday + 60))};
    run.r.now = [] { return unixTime(kSunday); };
  }
  FormatScope ctxFor(int64_t index) {
    auto all = run.r.view.all();
    for (const panes::Window& w : *all) {
      if (w.Index == index) return run.r.view.scope(&w);
    }
    ADD_FAILURE() << "no window " << index;
    return run.r.view.scope(nullptr);
  }

  Expansion expand(std::string_view f, int64_t index = 0) {
    FormatScope ctx = ctxFor(index);
    return run.r.formats.expand1(f, ctx, 0);
  }

  ZoneGuard utc_{"UTC"};
  panes::testing::FakePanes fc;
  TestRun run;
};

struct FormatCase {
  std::string format, want;
  bool ok = true;
};

void expectAll(TmuxFormat* t, std::initializer_list<FormatCase> cases) {
  for (const auto& c : cases) {
    Expansion got = t->expand(c.format);
    EXPECT_EQ(got.text, c.want) << c.format;
    EXPECT_EQ(got.ok, c.ok) << c.format;
  }
}

TEST_F(TmuxFormat, EscapesCommandsAndStyles) {
  expectAll(this, {{"##", "#"},
                   {"#,", ","},
                   {"#}", "}"},
                   {"#x", "#x"},
                   {"a#", "a#"},
                   {"a#(date)b", "ab"},
                   {"a#(x(y)z)b", "ab"},
                   {"a#(date", "a", false},
                   {"#[fg=red]x", "#[fg=red]x"},
                   {"a#{window_name", "a", false},
                   {"#D #F #H #I #P #S #T #W #h",
                    "%0 * box.example.org 0 0 tandrel "
                    "box.example.org editor box"}});
}

TEST_F(TmuxFormat, ConditionalsAndComparisons) {
  expectAll(this, {{"#{?pane_active,yes,no}", "yes"},
                   {"#{?mouse,on,off}", "on"},
                   {"#{?1,yes,no}", "no"},
                   {"#{?#{==:a,a},yes,no}", "yes"},
                   {"#{?window_active,#{window_name},no}", "editor"},
                   {"#{?@nosuch,a,b#,c}", "b,c"},
                   {"#{?x}", "", false},
                   {"#{?window_name,a}", "", false},
                   {"#{==:#{window_index},0}", "1"},
                   {"#{!=:a,b}", "1"},
                   {"#{<:a,b}", "1"},
                   {"#{>=:a,b}", "0"},
                   {"#{||:0,}", "0"},
                   {"#{&&:1,x}", "1"},
                   {"#{&&:1,0}", "0"},
                   {"x#{==:a}y", "x", false}});
}

TEST_F(TmuxFormat, Arithmetic) {
  expectAll(this, {{"#{e|+|:1,2}", "3"},
                   {"#{e|/|:7,2}", "3"},
                   {"#{e|/|:-7,2}", "-3"},
                   {"#{e|+|:7.9,0.9}", "7"},
                   {"#{e|/|f|3:7,2}", "3.500"},
                   {"#{e|<|f:1,2}", "1.00"},
                   {"#{e|%|:-7,3}", "-1"},
                   {"#{e|m|:7,-3}", "1"},
                   {"#{e|*|: 6 , 7 }", "42"},
                   {"#{e|+|f|-1:0.1,0.2}", "0.30000000000000004"},
                   {"#{e|*|:1e300,1e300}", "9223372036854775807"},
                   {"#{e|-|:-1e300,1e300}", "-9223372036854775808"},
                   {"#{e|*|f|0:1e300,1e300}", "+Inf"},
                   {"x#{e|/|:1,0}y", "x", false},
                   {"#{e|%|:1,0}", "", false},
                   {"#{e|-|f:inf,inf}", "", false},
                   {"#{e|+|:x,1}", "", false},
                   {"#{e|?|:1,1}", "", false},
                   {"#{e:1,2}", "", false},
                   {"#{e|+|:1}", "", false}});
  std::string huge = expand("#{e|+|f|99999999:1,2}").text;
  EXPECT_EQ(huge.size(), 10002u) << "decimals are clamped";
}

TEST_F(TmuxFormat, LimitsPaddingAndLengths) {
  expectAll(this, {{"#{=3:window_name}", "edi"},
                   {"#{=-3:window_name}", "tor"},
                   {"#{=/-3/...:window_name}", "...tor"},
                   {"#{=/3/\xe2\x80\xa6:window_name}", "edi\xe2\x80\xa6"},
                   {"#{=10:window_name}", "editor"},
                   {"#{=x:window_name}", "editor"},
                   {"#{=1:@uni}", "\xc3\xa9"},
                   {"#{p-6:window_index}", "     0"},
                   {"#{p6:window_index}", "0     "},
                   {"#{p3:window_name}", "editor"},
                   {"#{px:window_name}", "editor"},
                   {"#{n:window_name}", "6"},
                   {"#{w:@uni}", "2"},
                   {"#{=2;p4:window_name}", "ed  "}});
  EXPECT_EQ(expand("#{p999999999:window_name}").text.size(), 10000u);
  EXPECT_EQ(expand("#{p-999999999:window_name}").text.size(), 10000u);
  EXPECT_EQ(expand("#{=-99999999999999999999:window_name}").text, "editor");
}

TEST_F(TmuxFormat, SubstitutionsAndMatches) {
  expectAll(this, {{"#{s/o/0/:@foo}", "f00"},
                   {"#{s/(f)(o)/\\2\\1/:@foo}", "ofo"},
                   {"#{s/o/$/:@foo}", "f$$"},
                   {"#{s/o/\\9/:@foo}", "f"},
                   {"#{s/o/a\\b/:@foo}", "fa\\ba\\b"},
                   {"#{s/x*/-/:@foo}", "-f-o-o-"},
                   {"#{s/[/x/:@foo}", "foo"},
                   {"#{s/f/F/;s/F/G/:@foo}", "Goo"},
                   {"#{s|o|#{window_index}|:@foo}", "f00"},
                   {"#{m:*.txt,notes.txt}", "1"},
                   {"#{m:*b,x/ab}", "0"},
                   {"#{m/ri:^EDIT,editor}", "1"},
                   {"#{m/r:^EDIT,editor}", "0"},
                   {"#{m/i:ED*,editor}", "1"},
                   {"#{m/r:(,x}", "0"},
                   {"#{m:[,[}", "0"},
                   {"#{C:x}", "0"},
                   {"#{m:x}", "", false}});
}

TEST_F(TmuxFormat, LiteralExpandTimeAndPaths) {
  expectAll(this, {{"#{l:#{pane_id}}", "#{pane_id}"},
                   {"#{E:@fmt}", "0"},
                   {"#{T:@tfmt}", "09 0"},
                   {"#{t:window_activity}", "Sun Dec  7 09:05:03 2025"},
                   {"#{t:window_name}", ""},
                   {"#{pane_current_path}", "/home/ubuntu/src"},
                   {"#{b:pane_current_path}", "src"},
                   {"#{d:pane_current_path}", "/home/ubuntu"},
                   {"#{q:@opt}", "a\\ b\\;c"},
                   {"#{q:l:x}", ""}});
  EXPECT_EQ(expand("#{t:window_activity}", 5).text, "") << "no start time";
}

TEST_F(TmuxFormat, BaseAndDirectoryNames) {
  struct PathCase {
    std::string value, base, dir;
  };
  const PathCase cases[] = {
      {"", ".", "."},   {"/", "/", "/"},       {"a", "a", "."},        {"a/b/", "b", "a/b"},
      {"/x", "x", "/"}, {"//a//b", "b", "/a"}, {"a/./../c", "c", "."},
  };
  for (const auto& c : cases) {
    fc.windows[0].Options["@p"] = c.value;
    run.r.view.invalidate();
    EXPECT_EQ(expand("#{b:@p}").text, c.base) << c.value;
    EXPECT_EQ(expand("#{d:@p}").text, c.dir) << c.value;
  }
}

TEST_F(TmuxFormat, Loops) {
  expectAll(this, {{"#{W:#{window_index} }", "0 2 5 "},
                   {"#{W:#{window_index},}", "0,2,5,"},
                   {"#{S:x#{session_name}}", "xtandrel"},
                   {"#{P:y}", "y"},
                   {"#{L:#{client_name}|}", "client-1|/dev/pty/tandrel-client-2|"}});
  FormatScope none = run.r.view.scope(nullptr);
  EXPECT_EQ(run.r.formats.expand1("#{P:y}", none, 0).text, "");
  none.noSess = true;
  EXPECT_EQ(run.r.formats.expand1("#{S:y}", none, 0).text, "");
}

TEST_F(TmuxFormat, DeepNestingStopsAtTenLevels) {
  std::string f = "core";
  for (int level = 12; level >= 1; --level) {
    f = "#{?pane_active,L" + std::to_string(level) + f + ",no}";
  }
  EXPECT_EQ(expand(f).text, "L1L2L3L4L5L6L7L8L9L10");
}

TEST_F(TmuxFormat, ScreenFetchedOncePerView) {
  EXPECT_EQ(
      expand("#{cursor_x},#{cursor_y},#{alternate_on},#{cursor_flag},#{scroll_region_lower}").text,
      "4,7,0,1,23");
  EXPECT_EQ(fc.Count("screen"), 1);
  fc.calls.clear();
  EXPECT_EQ(expand("#{cursor_x}|#{wrap_flag}|#{window_index}", 5).text, "||5");
  EXPECT_EQ(fc.Count("screen"), 1) << "a failed read is not repeated";
  fc.calls.clear();
  EXPECT_EQ(expand("#{W:#{alternate_on}#{cursor_y};}").text, "07;10;;");
  EXPECT_EQ(fc.Count("screen"), 3);
}

TEST_F(TmuxFormat, VariablesByFamily) {
  FormatScope none = run.r.view.scope(nullptr);
  EXPECT_EQ(run.r.vars.lookup("window_index", none), std::nullopt);
  EXPECT_EQ(run.r.vars.lookup("session_name", none), "tandrel");
  FormatScope noSess = run.r.view.scope(nullptr);
  noSess.noSess = true;
  EXPECT_EQ(run.r.vars.lookup("session_name", noSess), std::nullopt);
  EXPECT_EQ(run.r.vars.lookup("version", noSess), "3.4");
  EXPECT_EQ(run.r.vars.lookup("active_window_index", noSess), std::nullopt);
  EXPECT_EQ(run.r.vars.lookup("active_window_index", none), "0");

  expectAll(
      this,
      {{"#{pane_title}", "box.example.org"},
       {"#{pane_dead}#{pane_dead_status}", "0"},
       {"#{window_layout}", "b25d,80x24,0,0,0"},
       {"#{window_start_flag}#{window_end_flag}", "10"},
       {"#{pane_pid} #{pane_current_command} #{pane_tty}", "4242 vim /dev/pty/tandrel-0"},
       {"#{session_windows} #{session_attached} #{session_many_attached}", "3 2 1"},
       {"#{session_created} #{start_time} #{window_activity}", "1765098303 1765098303 1765098303"},
       {"#{socket_path} #{uid} #{pid}",
        "/tmp/tmux-1000/default 1000 " + std::to_string(base::OwnPID())},
       {"#{user}", userName()},
       {"#{session_path}", "/home/ubuntu"},
       {"#{history-limit} #{mode-keys} #{nosuch}|", "10000 emacs |"},
       {"#{word-separators}", "!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~"}});
  EXPECT_EQ(expand("#{pane_title} #{pane_dead} #{pane_dead_status} #{window_layout}", 2).text,
            "make 1 3 aca0,200x50,0,0,3");

  FormatScope withClient = ctxFor(0);
  withClient.client = fc.clients[1];
  EXPECT_EQ(run.r.formats
                .expand1("#{client_name} #{client_readonly} #{client_session} "
                         "#{client_activity} #{client_termname}",
                         withClient, 0)
                .text,
            "/dev/pty/tandrel-client-2 1 view-2 1765098363 xterm-256color");
  withClient.client = fc.clients[0];
  EXPECT_EQ(
      run.r.formats.expand1("#{client_tty} #{client_readonly} #{client_session}", withClient, 0)
          .text,
      "client-1 0 tandrel");
  EXPECT_EQ(run.r.vars.lookup("client_name", none), std::nullopt);
}

TEST_F(TmuxFormat, UserOptionsWindowThenSessionThenGlobal) {
  ASSERT_TRUE(run.r.options.change([](OptionMaps& s) {
    s.Session["@both"] = "session";
    s.Session["@sess"] = "session";
    s.Global["@both"] = "global";
    s.Global["@sess"] = "global";
    return base::Status{};
  }));
  FormatScope w = ctxFor(0), none = run.r.view.scope(nullptr);
  FormatScope noSess = none;
  noSess.noSess = true;
  EXPECT_EQ(run.r.vars.lookup("@both", w), "window");
  EXPECT_EQ(run.r.vars.lookup("@both", none), "session");
  EXPECT_EQ(run.r.vars.lookup("@sess", noSess), "global");
  EXPECT_EQ(run.r.vars.lookup("@missing", w), std::nullopt);
  ASSERT_TRUE(run.r.options.change([](OptionMaps& s) {
    s = OptionMaps{};
    return base::Status{};
  }));
}

TEST_F(TmuxFormat, VariableTableHas119SortedNames) {
  auto names = formatVariableNames();
  EXPECT_EQ(names.size(), 119u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(optionDefaults().size(), 43u);
  EXPECT_EQ(optionDefault("word-separators")->size(), 31u);
  FormatScope full = ctxFor(0);
  full.client = fc.clients[0];
  for (std::string_view n : names) {
    EXPECT_TRUE(run.r.vars.lookup(n, full).has_value()) << n << " has a value in a full context";
  }
}

TEST_F(TmuxFormat, ModifierListsNeedTheirColon) {
  FormatScope ctx = ctxFor(0);
  ModifierList m = run.r.formats.buildModifiers("s/a/b/;=/10/...;p-3:rest", ctx, 0);
  ASSERT_TRUE(m.present);
  ASSERT_EQ(m.mods.size(), 3u);
  EXPECT_EQ(m.mods[0].args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.mods[1].args, (std::vector<std::string>{"10", "..."}));
  EXPECT_EQ(m.mods[2].args, (std::vector<std::string>{"-3"}));
  EXPECT_EQ(m.rest, "rest");
  EXPECT_EQ(run.r.formats.buildModifiers("e|+|:1,2", ctx, 0).mods[0].args,
            (std::vector<std::string>{"+"}));
  EXPECT_EQ(run.r.formats.buildModifiers("=#{e|+|:1,2}:x", ctx, 0).mods[0].args,
            (std::vector<std::string>{"3"}));
  EXPECT_FALSE(run.r.formats.buildModifiers("window_name", ctx, 0).present);
  EXPECT_FALSE(run.r.formats.buildModifiers("s/a", ctx, 0).present);
  EXPECT_EQ(formatSkip("#{a,b},c", ","), 6);
  EXPECT_EQ(formatSkip("#{a#}b}x", "}"), 6);
  EXPECT_EQ(formatSkip("a#,b", ","), -1);
  auto parts = choose("#{?a,b,c},d");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first, "#{?a,b,c}");
  EXPECT_EQ(parts->second, "d");
  EXPECT_EQ(quoteShell("a b|&;<>()$`\\\"'*?[#=%z"),
            "a\\ b\\|\\&\\;\\<\\>\\(\\)\\$\\`\\\\\\\"\\'\\*\\?\\[\\#\\=\\%z");
}

TEST_F(TmuxFormat, HugeExpansionsStopBounded) {
  std::vector<panes::Window> many;
  for (int i = 0; i < 50; ++i) many.push_back(window(i, "w" + std::to_string(i)));
  fc.windows = many;
  fc.windows[0].Options["@big"] = std::string(300000, 'x');
  run.r.view.invalidate();
  for (std::string f : {"#{W:#{W:#{W:#{W:#{W:#{window_name}}}}}}", "#{W:#{W:#{W:#{W:#{W:}}}}}",
                        "#{s/./\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0/:@big}"}) {
    Expansion e = expand(f);
    EXPECT_FALSE(e.ok) << f;
    EXPECT_LE(e.text.size(), size_t{8} << 20) << f;
  }
}

}  // namespace
}  // namespace halvorn::shims
