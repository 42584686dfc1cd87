#include "delegation/shimcalls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvorn::delegation {
namespace {

using namespace std::chrono_literals;

std::string call(std::string_view id, std::string_view tool, std::string_view args = "{}") {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + R"(","arguments":)" +
         std::string(args) + "}}\n";
}
std::string request(std::string_view id, std::string_view method) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"method":")" +
         std::string(method) + "\"}\n";
}
std::string response(std::string_view id) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"result":{}})" + "\n";
}

TEST(ParseRPC, TellsRequestsFromResponses) {
  struct Case {
    std::string line;
    bool parsed, request, response;
  };
  const std::vector<Case> cases = {
      {request("1", "ping"), true, true, false},
      {response("1"), true, false, true},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", true, false, false},
      {R"({"id":1,"method":7})", true, false, false},  // a method that is not a string
      {R"({"id":1,"method":null})", true, false, false},
      {R"({"id":null,"result":{}})", true, false, true},
      {"null", false, false, false},
      {"[1]", false, false, false},
      {"{\"id\":1", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    auto m = parseRPC(c.line);
    ASSERT_EQ(m.has_value(), c.parsed) << c.line;
    if (!m) continue;
    EXPECT_EQ(m->request(), c.request) << c.line;
    EXPECT_EQ(m->response(), c.response) << c.line;
  }
  auto m = parseRPC(R"({"id":1,"method":"x","params":[1]})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->params) << "params that are not an object are ignored";
}

TEST(CallKey, MatchesIdsAsAGenericDecoderSeesThem) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"1", "1.0", true},
      {"1", "1e0", true},
      {"1.50", "1.5", true},
      {"1", "10e-1", true},
      {"1", R"("1")", false},
      {"1", "2", false},
      {R"("A")", R"("\u0041")", true},
      {R"("a")", R"("b")", false},
      {R"([1,{"a":2.0}])", R"([1.0,{"a":2}])", true},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})", true},
      {"null", R"("null")", false},
      {"true", "1", false},
      // Past a double's precision two integers are one number.
      {"12345678901234567890", "12345678901234567891", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callKey(c.a) == callKey(c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(CallKey, AnUndecodableIdIsItsOwnKey) {
  for (std::string raw : {"1e400", "-1e999", "\"\xff\"", "{", ""}) {
    EXPECT_EQ(callKey(raw), raw);
  }
  EXPECT_NE(callKey("1e400"), callKey("2e400"));
}

TEST(CallLimit, FollowsTheToolAndItsWait) {
  using Limit = std::optional<base::Clock::duration>;
  struct Case {
    std::string line;
    Limit want;
  };
  const std::vector<Case> cases = {
      {call("1", "wait", R"({"timeout_seconds":10})"), 50s},
      {call("1", "wait", R"({"timeout_seconds":500})"), 90s},
      {call("1", "wait"), 90s},
      {call("1", "wait", R"({"timeout_seconds":-5})"), 40s},
      {call("1", "wait", R"({"timeout_seconds":"10"})"), 90s},  // not a JSON number
      {call("1", "wait", R"({"timeout_seconds":2.5})"), 42500ms},
      {call("1", "ask", R"({"timeout_seconds":0})"), 40s},
      {call("1", "request", R"({"to":"@a","timeout_seconds":20})"), 60s},
      {call("1", "delegate", R"({"title":"t","brief":"b"})"), std::nullopt},
      {call("1", "deliver", R"({"files":["a.txt"]})"), std::nullopt},
      {call("1", "wait", R"({"files":["a.txt"],"timeout_seconds":1})"), std::nullopt},
      {call("1", "deliver", R"({"files":[]})"), 300s},
      {call("1", "list_peers"), 300s},
      {R"({"id":1,"method":"tools/call"})", 300s},
      {request("1", "ping"), 60s},
      {request("1", "tools/list"), 60s},
  };
  for (const auto& c : cases) {
    auto m = parseRPC(c.line);
    ASSERT_TRUE(m) << c.line;
    EXPECT_EQ(callLimit(*m), c.want) << c.line;
  }
}

TEST(CallLabel, IsTheMethodAndTheToolName) {
  struct Case {
    std::string line, want;
  };
  const std::vector<Case> cases = {
      {call("1", "wait"), "tools/call wait"},
      {request("1", "ping"), "ping"},
      {R"({"id":1,"method":"tools/call","params":{"name":3}})", "tools/call"},
      {R"({"id":1,"method":"x","params":{"name":"n"}})", "x n"},
  };
  for (const auto& c : cases) EXPECT_EQ(callLabel(*parseRPC(c.line)), c.want) << c.line;
}

class ShimCallsTest : public ::testing::Test {
 protected:
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& c : calls.calls()) out.push_back(c.id);
    return out;
  }
  base::Clock::time_point t0 = base::Clock::now();
  ShimCalls calls;
};

TEST_F(ShimCallsTest, SentRecordsRequestsOnly) {
  calls.sent(request("1", "ping"), 1, t0);
  for (std::string other : {response("2"), std::string(R"({"method":"notifications/x"})"),
                            std::string(R"({"id":3,"method":4})"), std::string("not json\n")}) {
    calls.sent(other, 1, t0);
  }
  ASSERT_EQ(ids(), std::vector<std::string>{"1"});
  const auto& c = calls.calls()[0];
  EXPECT_EQ(c.key, callKey("1"));
  EXPECT_EQ(c.line, request("1", "ping"));
  EXPECT_EQ(c.gen, 1u);
  EXPECT_EQ(c.sentAt, t0);
  EXPECT_EQ(c.limit, base::Clock::duration(60s));
  EXPECT_EQ(c.label, "ping");
}

TEST_F(ShimCallsTest, AReusedIdReplacesTheOlderCall) {
  calls.sent(request("1", "ping"), 1, t0);
  calls.sent(request("2", "ping"), 1, t0);
  calls.sent(call("1.0", "wait"), 2, t0 + 1s);
  ASSERT_EQ(ids(), (std::vector<std::string>{"2", "1.0"}));
  EXPECT_EQ(calls.calls()[1].gen, 2u);
  EXPECT_EQ(calls.calls()[1].label, "tools/call wait");
}

TEST_F(ShimCallsTest, OnlyAResponseWithTheSameIdAnswers) {
  calls.sent(request("1", "ping"), 1, t0);
  calls.sent(request(R"("a")", "ping"), 1, t0);
  calls.answered(request("1", "sampling/createMessage"));  // the far side asking
  calls.answered(response(R"("1")"));
  calls.answered(R"({"id":1,"method":null})");
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", R"("a")"}));
  calls.answered(response("1.0"));
  EXPECT_EQ(ids(), std::vector<std::string>{R"("a")"});
  calls.answered(R"({"jsonrpc":"2.0","id":"a","error":{"code":1,"message":"m"}})");
  EXPECT_TRUE(calls.empty());
}

TEST_F(ShimCallsTest, TakeAndRemoveByKeyAndGeneration) {
  calls.sent(request("1", "ping"), 1, t0);
  calls.sent(request("2", "ping"), 2, t0);
  calls.sent(request("3", "ping"), 1, t0);
  calls.sent(request("4", "ping"), 2, t0);

  EXPECT_FALSE(calls.takeKey(callKey("9")));
  auto two = calls.takeKey(callKey("2.0"));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->id, "2");
  EXPECT_EQ(ids(), (std::vector<std::string>{"1", "3", "4"}));

  auto gen1 = calls.takeGen(1);
  ASSERT_EQ(gen1.size(), 2u);
  EXPECT_EQ(gen1[0].id, "1");
  EXPECT_EQ(gen1[1].id, "3");
  EXPECT_EQ(ids(), std::vector<std::string>{"4"});
  EXPECT_TRUE(calls.takeGen(1).empty());

  calls.removeKey(callKey("5"));
  EXPECT_EQ(ids(), std::vector<std::string>{"4"});
  calls.removeKey(callKey("4"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(ShimCallsTest, OverdueIsStrictlyPastTheLimit) {
  calls.sent(request("1", "ping"), 1, t0);                            // 60 s
  calls.sent(call("2", "wait", R"({"timeout_seconds":10})"), 1, t0);  // 50 s
  calls.sent(call("3", "delegate"), 1, t0);                           // none
  calls.sent(call("4", "list_peers"), 1, t0 + 10s);                   // 300 s
  auto overdue = [&](base::Clock::duration after) {
    std::vector<std::string> out;
    for (const auto& c : calls.overdue(t0 + after)) out.push_back(c.id);
    return out;
  };
  EXPECT_TRUE(overdue(50s).empty());
  EXPECT_EQ(overdue(50s + 1ns), std::vector<std::string>{"2"});
  EXPECT_EQ(overdue(60s), std::vector<std::string>{"2"});
  EXPECT_EQ(overdue(61s), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(overdue(311s), (std::vector<std::string>{"1", "2", "4"}));
  EXPECT_EQ(overdue(1000h), (std::vector<std::string>{"1", "2", "4"}));
  EXPECT_EQ(calls.calls().size(), 4u) << "listing takes nothing";
}

TEST(LostReply, ToolCallsGetAToolErrorOtherRequestsAnRPCError) {
  const std::string text(kLostCallText);
  ShimCalls calls;
  calls.sent(call("1.50", "wait"), 1, base::Clock::now());
  calls.sent(request(R"("x<&>")", "tools/list"), 1, base::Clock::now());
  ASSERT_EQ(calls.calls().size(), 2u);
  EXPECT_EQ(lostReply(calls.calls()[0]),
            R"({"jsonrpc":"2.0","id":1.50,"result":{"content":[{"type":"text","text":")" + text +
                R"("}],"isError":true}})" + "\n");
  EXPECT_EQ(lostReply(calls.calls()[1]),
            R"({"jsonrpc":"2.0","id":"x<&>","error":{"code":-32000,"message":")" + text + R"("}})" +
                "\n");
  ShimCall broken;
  broken.id = "{";
  broken.label = "ping";
  EXPECT_EQ(lostReply(broken), "{}\n");
}

}  // namespace
}  // namespace halvorn::delegation
