#include "daemon/remote_keys.h"

#include <gtest/gtest.h>

#include <map>

#include "sshserver/sshserver.h"

namespace halvorn::daemon {
namespace {

TEST(UserName, TakesTheFirstSetVariableWithoutItsDomainOrPath) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::string want;
  };
  const Case cases[] = {
      {{{"USERNAME", "CORP\\alice"}, {"USER", "bob"}}, "alice"},
      {{{"USERNAME", ""}, {"USER", "bob/"}}, ""},
      {{{"USER", "/home/x/carol"}, {"LOGNAME", "dave"}}, "carol"},
      {{{"LOGNAME", "dave"}}, "dave"},
      {{}, "user"},
  };
  for (const auto& c : cases) {
    auto env = [&](std::string_view name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(userNameFor(env), c.want);
  }
}

TEST(KeyFuncs, RefusesWhatTheKeyFileRefuses) {
  KeyFuncs keys;
  auto st = keys.AddAuthorizedKey("ssh-rsa AAAAB3NzaC1yc2E me");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(sshserver::ErrInvalidPublicKey));
}

}  // namespace
}  // namespace halvorn::daemon
