#include "panes/wire.h"

#include <gtest/gtest.h>

namespace halvorn::panes {
namespace {

using base::Json;
using namespace std::chrono;

base::SysTime at(long long unixSeconds, long long nanos) {
  return base::SysTime(duration_cast<base::SysTime::duration>(seconds(unixSeconds) +
                                                               nanoseconds(nanos)));
}

TEST(WireTime, NineDigitsAtMostTrailingZerosDroppedLocalOffset) {
  struct Case {
    base::SysTime t;
    long offset;
    const char* want;
  };
  const Case cases[] = {
      {at(1773057787, 0), 0, "2026-03-09T12:03:07Z"},
      {at(1773057787, 120000000), 0, "2026-03-09T12:03:07.12Z"},
      {at(1773057787, 123456789), 7200, "2026-03-09T14:03:07.123456789+02:00"},
      {at(1773057787, 500), -5 * 3600 - 1800, "2026-03-09T06:33:07.0000005-05:30"},
      {base::SysTime{}, 3600, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatWireTime(c.t, c.offset), c.want);
}

TEST(WireRecords, WindowOmissionRules) {
  Window w;
  w.Index = 2;
  w.ID = "@5";
  w.Alive = true;
  Json alive = toJson(w);
  EXPECT_FALSE(alive.contains("exitCode"));
  EXPECT_FALSE(alive.contains("hidden"));
  ASSERT_TRUE(alive.contains("options"));
  EXPECT_TRUE(alive["options"].is_object());
  EXPECT_TRUE(alive["options"].empty());

  w.Alive = false;
  w.ExitCode = 0;
  w.Hidden = true;
  Json dead = toJson(w);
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
  ASSERT_TRUE(fromJson(toJson(w), back));
  EXPECT_EQ(toJson(back), toJson(w));
  EXPECT_EQ(back.StartedAt, w.StartedAt);

  CaptureOptions co;
  co.Start = 0;
  co.End = -1;
  co.Join = true;
  Json cj = toJson(co);
  EXPECT_EQ(base::WriteJSON(cj), R"({"start":0,"end":-1,"join":true})")
      << "a start of 0 is meaningful and must be sent";
  CaptureOptions coBack;
  ASSERT_TRUE(fromJson(cj, coBack));
  EXPECT_EQ(coBack.Start, 0);
  EXPECT_EQ(coBack.End, -1);
  EXPECT_EQ(base::WriteJSON(toJson(CaptureOptions{})), "{}");

  AttachRequest a;
  EXPECT_EQ(base::WriteJSON(toJson(a)), R"({"index":0,"cols":0,"rows":0})");

  Proc p;
  p.PID = 7;
  Proc pBack;
  pBack.StartedAt = at(5, 0);
  ASSERT_TRUE(fromJson(toJson(p), pBack));
  EXPECT_EQ(pBack.StartedAt, base::SysTime{});
}

TEST(WireRecords, WrongTypesFail) {
  Window w;
  EXPECT_FALSE(fromJson(Json{{"index", "1"}}, w));
  EXPECT_FALSE(fromJson(Json{{"options", {{"a", 1}}}}, w));
  EXPECT_FALSE(fromJson(Json{{"startedAt", "yesterday"}}, w));
  EXPECT_FALSE(fromJson(Json::array(), w));
  std::vector<Window> list;
  EXPECT_FALSE(fromJson(Json{{"index", 1}}, list));
  EXPECT_TRUE(fromJson(Json(nullptr), list));
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace halvorn::panes
