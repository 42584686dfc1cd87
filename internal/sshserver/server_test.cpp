#include <gtest/gtest.h>

#include <filesystem>

#include "paths/paths.h"
#include "sshserver/sshserver.h"

namespace halvorn::sshserver {
namespace {

TEST(StartServer, RefusesWithoutAUserName) {
  auto s = Start(Config{0, "", "", nullptr, nullptr});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "sshserver: no user name");
}

TEST(StartServer, ReportsATakenPortAndRestartsOnAFreedOne) {
  auto first = Start(Config{0, "me", "", nullptr, nullptr});
  ASSERT_TRUE(first) << first.error().Message();
  std::string addr = (*first)->Addr();
  int port = std::stoi(addr.substr(addr.rfind(':') + 1));
  EXPECT_EQ(addr, "127.0.0.1:" + std::to_string(port));

  auto second = Start(Config{port, "me", "", nullptr, nullptr});
  ASSERT_FALSE(second);
  EXPECT_EQ(
      second.error().Message().rfind(
          "Couldn't start the SSH server: couldn't bind 127.0.0.1:" + std::to_string(port) + ": ",
          0),
      0u)
      << second.error().Message();

  (*first)->Close();
  (*first)->Close();
  auto again = Start(Config{port, "me", "", nullptr, nullptr});
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ((*again)->Addr(), addr);
}

TEST(StartServer, ReportsAHostKeyItCannotWrite) {
  std::filesystem::remove_all(paths::RemoteDir());
  std::filesystem::create_directories(paths::RemoteDir() + "/hostkey_ed25519.tmp/x");
  auto s = Start(Config{0, "me", "", nullptr, nullptr});
  std::filesystem::remove_all(paths::RemoteDir());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message().rfind("Couldn't generate host key: ", 0), 0u)
      << s.error().Message();
}

}  // namespace
}  // namespace halvorn::sshserver
