#include "sessions/records.h"

#include <gtest/gtest.h>

#include <set>

namespace halvorn::sessions {
namespace {

using namespace std::chrono;

Time at(int64_t unix) { return Time(seconds(unix)); }

TEST(TimeTest, ReadsThreeFormsAndWritesWholeUTCSeconds) {
  struct Case {
    std::string in;
    std::string out;  // "" when it must fail
  } cases[] = {
      {"2026-03-01T09:30:05Z", "2026-03-01T09:30:05Z"},
      {"2026-05-01T10:00:00.5+02:00", "2026-05-01T08:00:00Z"},
      {"2026-05-01T10:00:00-01:30", "2026-05-01T11:30:00Z"},
      {"2026-05-01T23:59:59.999999999Z", "2026-05-01T23:59:59Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2026-02-29T00:00:00Z", ""},
      {"2026-04-31T00:00:00Z", ""},
      {"2026-03-01T24:00:00Z", ""},
      {"2026-03-01T09:30:60Z", ""},
      {"2026-03-01 09:30:05Z", ""},
      {"2026-03-01T09:30:05", ""},
      {"2026-03-01T09:30:05.Z", ""},
      {"yesterday", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.in);
    if (c.out.empty()) {
      ASSERT_FALSE(t) << c.in;
      EXPECT_EQ(t.error().Message(), "bad date " + std::string("\"") + c.in + "\"");
    } else {
      ASSERT_TRUE(t) << c.in;
      EXPECT_EQ(FormatTime(*t), c.out) << c.in;
    }
  }
  EXPECT_EQ(FormatTime(Time{}), "0001-01-01T00:00:00Z");
  EXPECT_EQ(ParseTime("0001-01-01T00:00:00Z"), Time{});
  auto quoted = ParseTime("a\"b\n");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().Message(), R"(bad date "a\"b\n")");
}

TEST(TimeTest, NowHasWholeSeconds) {
  Time t = Now();
  EXPECT_EQ(t, time_point_cast<seconds>(t));
  EXPECT_LE(system_clock::now() - t, seconds(2));
}

TEST(UUIDTest, ParseNormalisesAndChecksTheShape) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0\n", "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"},
      {"0F1E2D3C-4B5A-0968-0776-A5B4C3D2E1F0", "0F1E2D3C-4B5A-0968-0776-A5B4C3D2E1F0"},
      {"0F1E2D3C_4B5A-4968-8776-A5B4C3D2E1F0", ""},
      {"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F", ""},
      {"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F00", ""},
      {"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1G0", ""},
      {"0F1E2D3C4-B5A-4968-8776-A5B4C3D2E1F0", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUUID(c.in), c.out) << c.in;
}

TEST(UUIDTest, NewIsVersion4InUpperCaseAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewUUID();
    ASSERT_EQ(ParseUUID(id), id);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SessionCodecTest, UnsetFieldsAreLeftOutAndSetOnesKept) {
  Session s;
  s.ID = "A";
  s.ProfileID = "P";
  s.Tool = "claude";
  s.Title = "t<&>";
  s.Cwd = "/home/ubuntu";
  s.CreatedAt = at(1772357405);
  EXPECT_EQ(base::WriteJSON(base::ToJson(s)),
            R"({"id":"A","profileID":"P","tool":"claude","title":"t\u003c\u0026\u003e",)"
            R"("cwd":"/home/ubuntu","createdAt":"2026-03-01T09:30:05Z"})");

  s.WindowIndex = 0;
  s.AgentAlive = false;
  s.Nickname = "";
  s.BranchInfo = BranchInfo{};
  s.BranchMerge = BranchMerge{"main", false, true, at(0), "requested", std::nullopt, "X"};
  s.ReviewComments = {{"C", "fix", std::nullopt, 3, at(1), std::nullopt}};
  s.ReviewViewed = {{"b.go", "2"}, {"a.go", "1"}};
  EXPECT_EQ(
      base::WriteJSON(base::ToJson(s)),
      R"({"id":"A","profileID":"P","tool":"claude","title":"t\u003c\u0026\u003e",)"
      R"("cwd":"/home/ubuntu","createdAt":"2026-03-01T09:30:05Z","windowIndex":0,)"
      R"("agentAlive":false,"nickname":"",)"
      R"("branchInfo":{"ahead":0,"behind":0,"changed":0,"checkedAt":"0001-01-01T00:00:00Z"},)"
      R"("branchMerge":{"target":"main","squash":false,"removeAfter":true,)"
      R"("startedAt":"0001-01-01T00:00:00Z","phase":"requested","askedBy":"X"},)"
      R"("reviewComments":[{"id":"C","text":"fix","line":3,"createdAt":"1970-01-01T00:00:01Z"}],)"
      R"("reviewViewed":{"a.go":"1","b.go":"2"}})");
}

TEST(SessionCodecTest, ListRoundTripsAndEmptyIsBrackets) {
  EXPECT_EQ(EncodeSessions({}), "[]");
  Session a;
  a.ID = "A";
  a.CreatedAt = at(100);
  a.LaunchingSince = at(200);
  a.UserTitled = true;
  a.TranscriptPath = "/home/ubuntu/t.jsonl";
  Session b;
  b.ID = "B";
  b.ReviewComments = {{"C", "x", "f.go", std::nullopt, at(5), at(6)}};
  std::string text = EncodeSessions({a, b});
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"A\",\n")) << text;
  auto back = DecodeSessions(text);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0], a);
  EXPECT_EQ((*back)[1], b);
}

TEST(SessionCodecTest, DecodingFailsWholeOnAnyBadRecord) {
  const std::string good = R"({"id":"A","createdAt":"2026-03-01T09:30:05Z"})";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"[" + good + R"(,{"id":"B","createdAt":"soon"}])", R"(bad date "soon")"},
      {"[" + good + R"(,{"id":"B","windowIndex":"3"}])",
       "json: cannot unmarshal string into field Session.windowIndex of type int64"},
      {"[" + good + R"(,{"id":"B","windowIndex":1.5}])",
       "json: cannot unmarshal number into field Session.windowIndex of type int64"},
      {R"([{"id":"B","branchMerge":{"startedAt":7}}])",
       "json: cannot unmarshal number into field BranchMerge.startedAt of type Time"},
      {R"([{"id":"B","reviewViewed":{"a":1}}])",
       "json: cannot unmarshal number into field Session.reviewViewed of type string"},
      {R"({"id":"B"})", "json: cannot unmarshal object into a list"},
      {"[" + good, "invalid JSON"},
      {"", "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto list = DecodeSessions(c.text);
    ASSERT_FALSE(list) << c.text;
    EXPECT_EQ(list.error().Message(), c.error) << c.text;
  }
  auto ok = DecodeSessions("[" + good + R"(,{"id":"B","unknown":[1],"endedAt":null}])");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_FALSE((*ok)[1].EndedAt);
}

TEST(ErrorTest, OnlyAnEngineErrorItselfCarriesItsStatus) {
  base::Error e = Errorf(400, "unknown agent {}", "vim");
  EXPECT_EQ(e.Message(), "unknown agent vim");
  auto back = Error::From(e);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Status, 400);
  EXPECT_EQ(back->Message, "unknown agent vim");
  EXPECT_EQ(Error::From(Errorf(404, "x"))->Status, 404);
  EXPECT_FALSE(Error::From(e.Wrap("start")));
  EXPECT_FALSE(Error::From(base::Error("plain", 400)));
  EXPECT_FALSE(Error::From(base::Error::Sentinel("session engine error", 400)));
}

}  // namespace
}  // namespace halvorn::sessions
