#include "account/signin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "account/account.h"
#include "base/fspath.h"
#include "base/wholefile.h"

namespace halvorn::account {
namespace {

constexpr const char* kState = "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B";
constexpr const char* kCode = "ABCD1234EFGH5678";

struct DecisionCase {
  const char* text;
  std::optional<std::string> pending;
  LinkAction handoff;
  LinkAction manual;
};

std::string with(const char* head, const char* tail = "") {
  return std::string(head) + kState + tail;
}

TEST(SignInDecisions, OnlyThisMachinesStateRedeemsALinkThatCarriesOne) {
  using enum LinkAction;
  const std::optional<std::string> ours = kState;
  const std::optional<std::string> none;
  const std::string handoff = with("tandrel-agent-host://enroll?code=ABCD1234&state=");
  const std::string capitals = with("TANDREL-Agent-Host://enroll?code=ABCD1234&state=");
  const std::string web = with("https://tandrel.example/app/enroll?code=ABCD1234&state=");
  const DecisionCase cases[] = {
      // A bare code and a web link without state are redeemed as they are, when pasted.
      {kCode, none, kIgnore, kRedeem},
      {"https://tandrel.example/app/enroll?code=ABCD1234", none, kIgnore, kRedeem},
      {"  https://tandrel.example/app/enroll?code=ABCD1234&api=http%3A%2F%2F127.0.0.1  ", ours,
       kIgnore, kRedeem},
      // A state must be the pending one, whatever the link's form.
      {handoff.c_str(), ours, kRedeem, kRedeem},
      {capitals.c_str(), ours, kRedeem, kRedeem},
      {handoff.c_str(), none, kIgnore, kIgnore},
      {handoff.c_str(), std::string("0000"), kIgnore, kIgnore},
      {handoff.c_str(), std::string(kState) + "\n", kIgnore, kIgnore},
      {web.c_str(), ours, kIgnore, kRedeem},
      {web.c_str(), std::string("other"), kIgnore, kIgnore},
      {"https://tandrel.example/app/enroll?code=ABCD1234&state=", ours, kIgnore, kIgnore},
      {"https://tandrel.example/app/enroll?code=ABCD1234&state=", std::string(""), kIgnore,
       kIgnore},
      {"tandrel-agent-host://enroll?code=ABCD1234", ours, kIgnore, kIgnore},
      // Neither a link nor a code.
      {"", ours, kNotALink, kNotALink},
      {"hello there", ours, kNotALink, kNotALink},
      {"ABCD1234EFGH567", none, kNotALink, kNotALink},
      {"https://tandrel.example/other?code=ABCD1234", ours, kNotALink, kNotALink},
      {"tandrel-agent-host://enroll?state=x", ours, kNotALink, kNotALink},
  };
  for (const auto& c : cases) {
    auto h = decideHandoff(c.text, c.pending);
    auto m = decideManual(c.text, c.pending);
    EXPECT_EQ(h.Action, c.handoff) << "handoff " << c.text;
    EXPECT_EQ(m.Action, c.manual) << "manual " << c.text;
    if (m.Action == kRedeem) {
      EXPECT_FALSE(m.Link.Code.empty()) << c.text;
    }
  }
  auto d = decideManual("https://x.example/enroll?code=C0DE&api=http%3A%2F%2F127.0.0.1%3A9", none);
  EXPECT_EQ(d.Link.Code, "C0DE");
  EXPECT_EQ(d.Link.APIBase, "http://127.0.0.1:9");
}

TEST(SignInState, NewStatesAreUpperCaseVersion4UUIDs) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto s = newState();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 36u) << *s;
    EXPECT_EQ((*s)[14], '4') << *s;
    EXPECT_NE(std::string("89AB").find((*s)[19]), std::string::npos) << *s;
    EXPECT_EQ(s->find_first_of("abcdef"), std::string::npos) << *s;
    seen.insert(*s);
  }
  EXPECT_EQ(seen.size(), 50u);
  const std::string want = "https://tandrel.example/app/enroll?capability=agent-host&state=";
  EXPECT_EQ(signInURL(kState), want + kState + "&app=agent-host");
}

std::optional<std::string> pendingFile() {
  auto text = base::ReadWholeFile(PendingStateFile());
  if (!text) return std::nullopt;
  return *text;
}

TEST(BeginSignIn, WritesTheStateAndReturnsThePageEvenWhenTheBrowserFails) {
  std::vector<std::string> opened;
  Config cfg;
  cfg.OpenURL = [&](const std::string& url) -> base::Status {
    opened.push_back(url);
    return base::Failf("no browser here");
  };
  auto a = Account::New(cfg);
  // A failed paste leaves its last error; starting a sign-in clears it.
  EXPECT_TRUE(a->CompleteManual("nonsense").error().Is(ErrNotALink));
  EXPECT_EQ(a->Status().LastError, "That isn't an enrollment link or code.");

  auto first = a->BeginSignIn();
  ASSERT_TRUE(first) << first.error().Message();
  auto state = p2p::identity::QueryValue(*first, "state");
  ASSERT_TRUE(state);
  EXPECT_EQ(*first, signInURL(*state));
  EXPECT_EQ(pendingFile(), *state);  // exactly the text, no line end
  EXPECT_EQ(opened, std::vector<std::string>{*first});
  EXPECT_EQ(a->Status().LastError, "");

  auto second = a->BeginSignIn();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(pendingFile(), p2p::identity::QueryValue(*second, "state"));
  a->Close();
  std::filesystem::remove(base::FsPath(PendingStateFile()));
}

}  // namespace
}  // namespace halvorn::account
