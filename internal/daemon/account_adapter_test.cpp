#include "daemon/account_adapter.h"

#include <gtest/gtest.h>

#include <map>

namespace halvorn::daemon {
namespace {

TEST(AccountAdapter, ServersGainAUserKeyAndMapsSortTheirKeys) {
  const std::vector<account::Server> servers = {
      {"S1", "mac", "", true, "", "alice"},
      {"S2", "phone", "kelm", false, "2026-01-01T00:00:00Z", ""},
  };
  EXPECT_EQ(base::WriteJSON(serverMaps(servers)),
            R"([{"id":"S1","name":"mac","online":true,"sshUsername":"alice","user":"alice"},)"
            R"({"capability":"kelm","id":"S2","lastSeenAt":"2026-01-01T00:00:00Z",)"
            R"("name":"phone","online":false,"user":""}])");
  EXPECT_EQ(base::WriteJSON(serverMaps({})), "[]");

  account::Status st;
  st.DeviceID = "D1";
  st.LastError = "x";
  EXPECT_EQ(base::WriteJSON(toMap(st)),
            R"({"channelConnected":false,"deviceId":"D1","enrolling":false,"lastError":"x",)"
            R"("serving":false,"signedIn":false})");
}

TEST(AccountAdapter, OnlyTheIgnoredLinkIsReworded) {
  struct Case {
    base::Status in;
    std::optional<std::string> want;  // none: no error
  };
  const Case cases[] = {
      {base::Fail(account::ErrIgnoredLink), std::string(kLinkNotStartedHere)},
      {base::Fail(account::ErrNotALink), "That isn't an enrollment link or code."},
      {base::Fail(base::Error("control.tandrel.example: HTTP 410 (code_expired)")),
       "control.tandrel.example: HTTP 410 (code_expired)"},
      {base::Status{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = userFacing(c.in);
    if (!c.want) {
      EXPECT_TRUE(out);
    } else {
      ASSERT_FALSE(out) << *c.want;
      EXPECT_EQ(out.error().Message(), *c.want);
    }
  }
}

TEST(AccountAdapter, LoopbackAdmitOnlyWhenAskedAndOnlyForOneAddress) {
  auto envWith = [](std::string value) {
    return [value](std::string_view name) {
      return name == "TANDREL_HALVORN_ADMIT_LOOPBACK" ? value : std::string();
    };
  };
  for (const char* off : {"", "0", "true", " 1"}) EXPECT_FALSE(loopbackAdmit(envWith(off))) << off;
  auto admit = loopbackAdmit(envWith("1"));
  ASSERT_TRUE(admit);
  const std::map<std::string, bool> cases = {
      {"127.0.0.1", true},         {"127.0.0.2", false}, {"::1", false},
      {"::ffff:127.0.0.1", false}, {"8.8.8.8", false},   {"", false},
  };
  for (const auto& [ip, want] : cases) EXPECT_EQ(admit(ip), want) << ip;
}

TEST(AccountAdapter, DialWithoutAnAccountSaysTheUserIsNotSignedIn) {
  ASSERT_FALSE(currentAccount());
  auto conn = dialPeer(base::Context::Background(), "0F8A1C2E-3B4D-4E5F-8A6B-7C8D9E0F1A2B");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(), "p2p: not signed in to control.tandrel.example");
}

}  // namespace
}  // namespace halvorn::daemon
