#include "panes/wire/wire.h"

#include <gtest/gtest.h>

namespace halvorn::panes {
namespace {

using base::Json;
using namespace std::chrono;

base::SysTime at(long long unixSeconds, long long nanos) {
  return base::SysTime(
      duration_cast<base::SysTime::duration>(seconds(unixSeconds) + nanoseconds(nanos)));
}

TEST(WireRecords, WindowOmissionRules) {
  Window w;
  w.Index = 2;
  w.ID = "@5";
  w.Alive = true;
  Json alive = base::ToJson(w);
  EXPECT_FALSE(alive.contains("exitCode"));
  EXPECT_FALSE(alive.contains("hidden"));
  ASSERT_TRUE(alive.contains("options"));
  EXPECT_TRUE(alive["options"].is_object());
  EXPECT_TRUE(alive["options"].empty());

  w.Alive = false;
  w.ExitCode = 0;
  w.Hidden = true;
  Json dead = base::ToJson(w);
  ASSERT_TRUE(dead.contains("exitCode"));
  EXPECT_EQ(dead["exitCode"], 0);
  EXPECT_EQ(dead["hidden"], true);
}

TEST(WireRecords, RoundTripsKeepValues) {
  Window w;
  w.Index = 1;
  w.ID = "@3";
  w.PaneID = "%3";
  w.Name = "bash";
  w.Cwd = "/tmp";
  w.TTY = "/dev/pty/tandrel-3";
  w.PID = 42;
  w.StartedAt = at(1773057787, 123456789);
  w.ExitCode = -9;
  w.Command = "node";
  w.Title = "t";
  w.Active = true;
  w.Width = 200;
  w.Height = 50;
  w.Options = {{"@k", "v"}};
  w.Hidden = true;
  w.Clients = 2;
  Window back;
  ASSERT_TRUE(base::FromJson(base::ToJson(w), back));
  EXPECT_EQ(base::ToJson(back), base::ToJson(w));
  EXPECT_EQ(back.StartedAt, w.StartedAt);

  CaptureOptions co;
  co.Start = 0;
  co.End = -1;
  co.Join = true;
  Json cj = base::ToJson(co);
  EXPECT_EQ(base::WriteJSON(cj), R"({"start":0,"end":-1,"join":true})")
      << "a start of 0 is meaningful and must be sent";
  CaptureOptions coBack;
  ASSERT_TRUE(base::FromJson(cj, coBack));
  EXPECT_EQ(coBack.Start, 0);
  EXPECT_EQ(coBack.End, -1);
  EXPECT_EQ(base::WriteJSON(base::ToJson(CaptureOptions{})), "{}");

  AttachRequest a;
  EXPECT_EQ(base::WriteJSON(base::ToJson(a)), R"({"index":0,"cols":0,"rows":0})");

  Proc p;
  p.PID = 7;
  Proc pBack;
  pBack.StartedAt = at(5, 0);
  ASSERT_TRUE(base::FromJson(base::ToJson(p), pBack));
  EXPECT_EQ(pBack.StartedAt, base::SysTime{});
}

// Each record's exact bytes with every field set and with none, and the same bytes after a
// decode and a re-encode. The zero time keeps the text independent of the local zone.
struct BytesCase {
  const char* name;
  std::string encoded;
  std::string reencoded;
  const char* want;
};

template <typename T>
BytesCase bytesOf(const char* name, const T& value, const char* want) {
  T back;
  auto s = base::FromJson(base::ParseJSON(want), back);
  return {name, base::WriteJSON(base::ToJson(value)),
          s ? base::WriteJSON(base::ToJson(back)) : "<" + s.error().Message() + ">", want};
}

TEST(WireRecords, ExactBytesBothWays) {
  Window w;
  w.Index = 1;
  w.ID = "@3";
  w.PaneID = "%3";
  w.Name = "b<a>sh";
  w.Cwd = "/tmp";
  w.TTY = "/dev/pty/tandrel-3";
  w.PID = 42;
  w.ExitCode = -9;
  w.Command = "node";
  w.Title = "t";
  w.Active = true;
  w.Width = 200;
  w.Height = 50;
  w.Options = {{"@k", "v"}, {"@a", ""}};
  w.Hidden = true;
  w.Clients = 2;
  NewWindowRequest nw{"w", {"bash", "-l"}, "bash -l", "/", {"A=1"}, {"TMUX=x"}, 80, 24,
                      {{"k", "v"}}, true, true};
  AttachRequest ar{2, 80, 24, true, "s1"};
  ClientInfo ci;
  ci.ID = "client-1";
  ci.Window = 3;
  ci.Cols = 80;
  ci.Rows = 24;
  ci.Passive = true;
  ci.Flags = "attached,focused,UTF-8";
  ci.TTY = "/dev/pty/tandrel-client-1";
  ci.Session = "s1";
  CaptureOptions co{-5, 3, true, true, true, true};
  Screen sc{"a\nb", 80, 24, 1, 2, true, true, true};
  Proc pr{7, 1, 2, "/dev/pty/tandrel-2", "bash -l", "/bin/bash", {}, true};
  const BytesCase cases[] = {
      bytesOf("window, every field", w,
              R"({"index":1,"id":"@3","paneId":"%3","name":"b\u003ca\u003esh","cwd":"/tmp",)"
              R"("tty":"/dev/pty/tandrel-3","pid":42,"startedAt":"0001-01-01T00:00:00Z",)"
              R"("alive":false,"exitCode":-9,"command":"node","title":"t","active":true,)"
              R"("width":200,"height":50,"options":{"@a":"","@k":"v"},"hidden":true,"clients":2})"),
      bytesOf("window, zero", Window{},
              R"({"index":0,"id":"","paneId":"","name":"","cwd":"","tty":"","pid":0,)"
              R"("startedAt":"0001-01-01T00:00:00Z","alive":false,"command":"","title":"",)"
              R"("active":false,"width":0,"height":0,"options":{},"clients":0})"),
      bytesOf("new window, every field", nw,
              R"({"name":"w","argv":["bash","-l"],"cmdline":"bash -l","cwd":"/","env":["A=1"],)"
              R"("setEnv":["TMUX=x"],"cols":80,"rows":24,"options":{"k":"v"},"hidden":true,"keepOnExit":true})"),
      bytesOf("new window, zero", NewWindowRequest{}, R"({"name":"","cwd":""})"),
      bytesOf("hello", HelloInfo{1, 3, 99}, R"({"version":1,"windows":3,"pid":99})"),
      bytesOf("option result", OptionResult{"v", true}, R"({"value":"v","set":true})"),
      bytesOf("option result, zero", OptionResult{}, R"({"value":"","set":false})"),
      bytesOf("attach, every field", ar,
              R"({"index":2,"cols":80,"rows":24,"passive":true,"session":"s1"})"),
      bytesOf("client, every field", ci,
              R"({"id":"client-1","window":3,"cols":80,"rows":24,"passive":true,)"
              R"("activity":"0001-01-01T00:00:00Z","flags":"attached,focused,UTF-8",)"
              R"("tty":"/dev/pty/tandrel-client-1","session":"s1"})"),
      bytesOf("client, zero", ClientInfo{},
              R"({"id":"","window":0,"cols":0,"rows":0,"passive":false,)"
              R"("activity":"0001-01-01T00:00:00Z","flags":""})"),
      bytesOf("capture, every field", co,
              R"({"start":-5,"end":3,"startHistory":true,"endVisible":true,"join":true,)"
              R"("escapes":true})"),
      bytesOf("screen", sc,
              R"({"text":"a\nb","width":80,"height":24,"cursorX":1,"cursorY":2,)"
              R"("cursorVisible":true,"altScreen":true,"bracketedPaste":true})"),
      bytesOf("proc", pr,
              R"({"pid":7,"ppid":1,"window":2,"tty":"/dev/pty/tandrel-2","args":"bash -l",)"
              R"("exe":"/bin/bash","startedAt":"0001-01-01T00:00:00Z","foreground":true})"),
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.encoded, c.want) << c.name;
    EXPECT_EQ(c.reencoded, c.want) << c.name;
  }
}

TEST(WireRecords, WrongTypesFailWithTheFirstFieldNamed) {
  struct Case {
    const char* name;
    base::Status got;
    const char* want;
  };
  Window w;
  NewWindowRequest nw;
  OptionResult o;
  std::vector<Window> list;
  const Case cases[] = {
      {"string for an integer", base::FromJson(Json{{"index", "1"}}, w),
       "json: cannot unmarshal string into field Window.index of type int64"},
      {"the first wrong field wins", base::FromJson(Json{{"pid", "x"}, {"index", "y"}}, w),
       "json: cannot unmarshal string into field Window.index of type int64"},
      {"fraction for an integer", base::FromJson(Json{{"width", 1.5}}, w),
       "json: cannot unmarshal number into field Window.width of type int64"},
      {"integer past int64", base::FromJson(Json::parse(R"({"pid":18446744073709551615})"), w),
       "json: cannot unmarshal number into field Window.pid of type int64"},
      {"number inside a string map", base::FromJson(Json{{"options", {{"a", 1}}}}, w),
       "json: cannot unmarshal number into field Window.options of type string"},
      {"list for a map", base::FromJson(Json{{"options", Json::array()}}, w),
       "json: cannot unmarshal array into field Window.options of type map[string]string"},
      {"unparsable time", base::FromJson(Json{{"startedAt", "yesterday"}}, w),
       R"(parsing time "yesterday" in field Window.startedAt)"},
      {"number for a time", base::FromJson(Json{{"startedAt", 5}}, w),
       "json: cannot unmarshal number into field Window.startedAt of type time"},
      {"list for a record", base::FromJson(Json::array(), w),
       "json: cannot unmarshal array into value of type Window"},
      {"text for a record", base::FromJson(Json("x"), w),
       "json: cannot unmarshal string into value of type Window"},
      {"text for a list", base::FromJson(Json{{"argv", "bash"}}, nw),
       "json: cannot unmarshal string into field NewWindowRequest.argv of type []string"},
      {"number inside a list", base::FromJson(Json{{"env", {"A=1", 2}}}, nw),
       "json: cannot unmarshal number into field NewWindowRequest.env of type string"},
      {"number for a bool", base::FromJson(Json{{"set", 1}}, o),
       "json: cannot unmarshal number into field optionResult.set of type bool"},
      {"record for a list of records", base::FromJson(Json{{"index", 1}}, list),
       "json: cannot unmarshal object into a list"},
      {"bad record inside a list", base::FromJson(Json::array({Json{{"alive", "no"}}}), list),
       "json: cannot unmarshal string into field Window.alive of type bool"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error().Message(), c.want) << c.name;
  }
}

TEST(WireRecords, AbsentNullAndUnknownKeysKeepZeroValues) {
  Window w;
  ASSERT_TRUE(base::FromJson(
      Json{{"index", nullptr}, {"exitCode", nullptr}, {"bogus", {1, 2}}, {"name", "n"}}, w));
  EXPECT_EQ(w.Index, 0);
  EXPECT_FALSE(w.ExitCode.has_value());
  EXPECT_EQ(w.Name, "n");
  std::vector<Window> list{Window{}};
  ASSERT_TRUE(base::FromJson(Json(nullptr), list));
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(base::FromJson(Json::array({nullptr, Json{{"index", 4}}}), list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Index, 4);
}

}  // namespace
}  // namespace halvorn::panes
