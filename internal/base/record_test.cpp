#include "base/record.h"

#include <gtest/gtest.h>

namespace halvorn::base {
namespace {

using namespace std::chrono;

struct Mark {
  std::string Text;
  int32_t Line = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

constexpr auto describe(RecordOf<Mark>) {
  return Record("Mark", Field("text", &Mark::Text), Field("line", &Mark::Line, OmitEmpty));
}

struct Doc {
  std::string ID;
  std::optional<std::string> Note;
  std::optional<bool> Flag;
  double Ratio = 0;
  uint32_t Count = 0;
  std::vector<Mark> Marks;
  std::map<std::string, int64_t> Sizes;
  std::optional<Mark> Main;
  std::string Blob;
  std::vector<std::string> Blobs;
  SysTime At{};
  std::optional<SysTime> Seen;
  Json Extra;
  std::optional<Json> Object;
  friend bool operator==(const Doc&, const Doc&) = default;
};

constexpr auto describe(RecordOf<Doc>) {
  return Record("Doc", Field("id", &Doc::ID), Field("note", &Doc::Note), Field("flag", &Doc::Flag),
                Field("ratio", &Doc::Ratio), Field("count", &Doc::Count),
                Field("marks", &Doc::Marks, OmitEmpty), Field("sizes", &Doc::Sizes, OmitEmpty),
                Field("main", &Doc::Main), Field<Base64>("blob", &Doc::Blob, OmitEmpty),
                Field<List<Base64>>("blobs", &Doc::Blobs, OmitEmpty),
                Field<NanoTime>("at", &Doc::At), Field<NanoTime>("seen", &Doc::Seen),
                Field("extra", &Doc::Extra, OmitEmpty), Field<JsonObject>("object", &Doc::Object));
}

Doc everyField() {
  Doc d;
  d.ID = "a<b";
  d.Note = "n";
  d.Flag = true;
  d.Ratio = 0.5;
  d.Count = 4294967295u;
  d.Marks = {{"x", 3}, {"y", 0}};
  d.Sizes = {{"b", -2}, {"a", 1}};
  d.Main = Mark{"m", 1};
  d.Blob = std::string("\x00\xff", 2);
  d.Blobs = {"hi", ""};
  d.At = SysTime(seconds(1773057787));
  d.Seen = SysTime{};
  d.Extra = Json::array({1, "two"});
  d.Object = Json{{"k", nullptr}};
  return d;
}

// The fixed times below are whole seconds in UTC, so the local zone must not change them.
std::string inUTC(const Doc& d) {
  Json j = ToJson(d);
  if (d.At != SysTime{}) j["at"] = FormatRFC3339Nano(d.At, 0);
  return WriteJSON(j);
}

TEST(Record, WritesKeysInOrderWithTheirPresenceRules) {
  Doc setButEmpty;
  setButEmpty.Note = "";
  setButEmpty.Flag = false;
  setButEmpty.Main = Mark{};
  setButEmpty.Object = Json::object();
  const std::pair<Doc, const char*> cases[] = {
      {Doc{}, R"({"id":"","ratio":0,"count":0,"at":"0001-01-01T00:00:00Z"})"},
      {setButEmpty, R"({"id":"","note":"","flag":false,"ratio":0,"count":0,"main":{"text":""},)"
                    R"("at":"0001-01-01T00:00:00Z","object":{}})"},
      {everyField(),
       R"({"id":"a\u003cb","note":"n","flag":true,"ratio":0.5,"count":4294967295,)"
       R"("marks":[{"text":"x","line":3},{"text":"y"}],"sizes":{"a":1,"b":-2},)"
       R"("main":{"text":"m","line":1},"blob":"AP8=","blobs":["aGk=",""],)"
       R"("at":"2026-03-09T12:03:07Z","seen":"0001-01-01T00:00:00Z","extra":[1,"two"],)"
       R"("object":{"k":null}})"},
  };
  for (const auto& [doc, want] : cases) {
    EXPECT_EQ(inUTC(doc), want);
    Doc back;
    auto s = FromJson(ParseJSON(want), back);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(back, doc) << want;
  }
}

TEST(Record, ReadingIsLenientOnAbsenceAndNull) {
  Doc d;
  auto s = FromJson(ParseJSON(R"({"id":null,"note":null,"ratio":2,"marks":[null,{"line":7}],)"
                              R"("extra":"any","unknown":{"deep":[1]}})"),
                    d);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(d.ID, "");
  EXPECT_FALSE(d.Note.has_value());
  EXPECT_EQ(d.Ratio, 2.0);
  EXPECT_EQ(d.Marks, (std::vector<Mark>{{"", 0}, {"", 7}}));
  EXPECT_EQ(d.Extra, Json("any"));
  EXPECT_TRUE(FromJson(Json(nullptr), d));

  std::vector<Mark> marks{{"old", 1}};
  ASSERT_TRUE(FromJson(ParseJSON(R"([{"text":"a"},null])"), marks));
  EXPECT_EQ(marks, (std::vector<Mark>{{"a", 0}, {"", 0}}));
  ASSERT_TRUE(FromJson(Json(nullptr), marks));
  EXPECT_TRUE(marks.empty());
  EXPECT_EQ(WriteJSON(ToJson(std::vector<Mark>{{"a", 2}})), R"([{"text":"a","line":2}])");
}

TEST(Record, TheFirstWrongTypeFailsWithItsField) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "json: cannot unmarshal array into value of type Doc"},
      {R"({"count":-1})", "json: cannot unmarshal number into field Doc.count of type uint32"},
      {R"({"count":4294967296})",
       "json: cannot unmarshal number into field Doc.count of type uint32"},
      {R"({"ratio":"x","count":"y"})",
       "json: cannot unmarshal string into field Doc.ratio of type float64"},
      {R"({"note":false})", "json: cannot unmarshal bool into field Doc.note of type string"},
      {R"({"marks":{}})", "json: cannot unmarshal object into field Doc.marks of type []Mark"},
      {R"({"marks":[{"line":2147483648}]})",
       "json: cannot unmarshal number into field Mark.line of type int32"},
      {R"({"main":3})", "json: cannot unmarshal number into field Doc.main of type Mark"},
      {R"({"sizes":{"a":"b"}})",
       "json: cannot unmarshal string into field Doc.sizes of type int64"},
      {R"({"sizes":[]})",
       "json: cannot unmarshal array into field Doc.sizes of type map[string]int64"},
      {R"({"blobs":["AP8=","!"]})", "illegal base64 data in field Doc.blobs"},
      {R"({"blobs":[true]})", "json: cannot unmarshal bool into field Doc.blobs of type []byte"},
      {R"({"seen":"soon"})", R"(parsing time "soon" in field Doc.seen)"},
      {R"({"object":[1]})", "json: cannot unmarshal array into field Doc.object of type object"},
  };
  for (const auto& [text, want] : cases) {
    Doc d;
    auto s = FromJson(ParseJSON(text), d);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().Message(), want) << text;
  }
  std::vector<Mark> marks;
  auto s = FromJson(ParseJSON(R"({"text":"a"})"), marks);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "json: cannot unmarshal object into a list");
}

}  // namespace
}  // namespace halvorn::base
