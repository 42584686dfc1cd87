#include "bridge_call.h"

#include <gtest/gtest.h>

#include <limits>

namespace halvorn::tray {
namespace {

TEST(DecodeCall, DropsWhatIsNoCall) {
  const char* dropped[] = {
      "",
      "not json",
      "[1,\"halvornPing\",[]]",
      "{\"id\":0,\"method\":\"halvornPing\",\"params\":[]}",
      "{\"method\":\"halvornPing\"}",
      "{\"id\":\"7\",\"method\":\"halvornPing\"}",
      "{\"id\":1.5,\"method\":\"halvornPing\"}",
      "{\"id\":2,\"method\":5}",
      "{\"id\":3,\"method\":\"x\",\"params\":{\"a\":1}}",
      "{\"id\":4,\"method\":\"x\"} trailing",
  };
  for (const char* text : dropped) EXPECT_FALSE(DecodeCall(text)) << text;
}

TEST(DecodeCall, KeepsEachParameterAsGiven) {
  auto call = DecodeCall(
      R"({"id":12,"method":"halvornRequest","params":["POST","/halvorn/quit",{"a":[1,null]},null],"x":1})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->ID, 12);
  EXPECT_EQ(call->Method, "halvornRequest");
  ASSERT_EQ(call->Params.size(), 4u);
  EXPECT_EQ(call->Params[2], base::Json::parse(R"({"a":[1,null]})"));
  EXPECT_TRUE(call->Params[3].is_null());
  auto bare = DecodeCall(R"({"id":1,"method":"halvornPaste","params":null})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->Params.empty());
}

TEST(ReplyScript, SettlesThePageCall) {
  struct Case {
    const char* name;
    base::Result<base::Json> result;
    const char* want;
  } cases[] = {
      {"null", base::Json(), "window.__tandrelResolve(3,true,null)"},
      {"object", base::Json{{"status", 200}, {"body", {{"ok", true}}}},
       R"(window.__tandrelResolve(3,true,{"status":200,"body":{"ok":true}}))"},
      {"error", base::Fail(base::Error("only https links open")),
       R"(window.__tandrelResolve(3,false,"only https links open"))"},
      {"script in text", base::Json("</script><b>\xe2\x80\xa8"),
       R"(window.__tandrelResolve(3,true,"\u003c/script\u003e\u003cb\u003e\u2028"))"},
      {"not encodable", base::Json{{"n", std::numeric_limits<double>::quiet_NaN()}},
       "window.__tandrelResolve(3,true,null)"},
      {"infinite in a list", base::Json::array({1, std::numeric_limits<double>::infinity()}),
       "window.__tandrelResolve(3,true,null)"},
  };
  constexpr std::string_view kCall = "window.__tandrelResolve(3,";
  for (const auto& c : cases) {
    std::string_view want = c.want;
    EXPECT_EQ(ReplyScript(3, c.result), want) << c.name;
    // A reply message settles the call with the same two arguments, as one JSON array.
    want.remove_prefix(kCall.size());
    want.remove_suffix(1);
    EXPECT_EQ(ReplyValue(c.result), "[" + std::string(want) + "]") << c.name;
  }
}

TEST(Invoke, UnknownNameAndHandlerFailures) {
  Handlers handlers{
      {"ok", [](const std::vector<base::Json>& p) -> base::Result<base::Json> { return p.size(); }},
      {"throws",
       [](const std::vector<base::Json>& p) -> base::Result<base::Json> {
         return p.at(5);  // std::out_of_range
       }},
  };
  EXPECT_EQ(*Invoke(handlers, {1, "ok", {1, 2}}), 2);
  auto missing = Invoke(handlers, {2, "halvornNope", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "no such call: halvornNope");
  EXPECT_FALSE(Invoke(handlers, {3, "throws", {}}));
}

TEST(Arg, ZeroWhenAbsentOrOfAnotherType) {
  std::vector<base::Json> p{base::Json(7), base::Json("t"), base::Json(true), base::Json(2.5),
                            base::Json()};
  EXPECT_EQ(Arg<int64_t>(p, 0), 7);
  EXPECT_EQ(Arg<int64_t>(p, 1), 0);
  EXPECT_EQ(Arg<int64_t>(p, 3), 0);  // not a whole number
  EXPECT_EQ(Arg<int64_t>(p, 9), 0);
  EXPECT_EQ(Arg<std::string>(p, 1), "t");
  EXPECT_EQ(Arg<std::string>(p, 0), "");
  EXPECT_EQ(Arg<std::string>(p, 4), "");
  EXPECT_TRUE(Arg<bool>(p, 2));
  EXPECT_FALSE(Arg<bool>(p, 0));
  EXPECT_FALSE(Arg<bool>({}, 0));
}

TEST(BridgeScript, NamesInByteOrderAndThePoster) {
  Handlers handlers{{"halvornQuit", nullptr}, {"halvornCopy", nullptr}, {"Zed", nullptr}};
  std::string s = BridgeScript(handlers, "window.chrome.webview");
  EXPECT_NE(s.find(R"(var names=["Zed","halvornCopy","halvornQuit"];)"), std::string::npos) << s;
  EXPECT_NE(s.find("var poster=window.chrome.webview;"), std::string::npos);
  EXPECT_NE(s.find("window.__tandrelResolve="), std::string::npos);
}

}  // namespace
}  // namespace halvorn::tray
