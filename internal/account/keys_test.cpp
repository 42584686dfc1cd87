#include "account/keys.h"

#include <gtest/gtest.h>

#include "account/account.h"
#include "base/json.h"

namespace halvorn::account {
namespace {

using p2p::controlplane::DeviceSSHKey;

constexpr const char* kMac = "0F8A1C2E-3B4D-4E5F-8A6B-7C8D9E0F1A2B";
constexpr const char* kHost = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

TEST(ClientKeyLine, TwoFieldsAndTheMachineComment) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"ssh-ed25519 AAAAC3Nza tandrel-agent-host", "ssh-ed25519 AAAAC3Nza tandrel-agent-host"},
      {"ssh-ed25519 AAAAC3Nza", "ssh-ed25519 AAAAC3Nza tandrel-agent-host"},
      {"  ssh-ed25519\tAAAAC3Nza  someone@else extra\n",
       "ssh-ed25519 AAAAC3Nza tandrel-agent-host"},
      // A line break separates fields: it never reaches the published line.
      {"ssh-ed25519\nAAAAC3Nza\nssh-rsa BBBB", "ssh-ed25519 AAAAC3Nza tandrel-agent-host"},
      {"ssh-ed25519", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientKeyLine(c.text), c.want) << c.text;
}

TEST(ManagedLines, KeysOfDevicesWithTheirCommentsInOrder) {
  const std::vector<DeviceSSHKey> keys = {
      {kMac, "laptop", "ssh-ed25519 AAAAmac laptop@home", std::nullopt},
      {kHost, std::nullopt, "ssh-ed25519 AAAAhost", std::string("agent-host")},
      {kMac, std::nullopt, "ssh-ed25519", std::nullopt},              // one field
      {kMac, std::nullopt, "", std::nullopt},                         // none
      {"mac-0002", std::nullopt, "ssh-ed25519 AAAAx", std::nullopt},  // not a UUID
      {std::string(kMac) + "\nssh-ed25519 AAAAevil", std::nullopt, "ssh-ed25519 AAAAy",
       std::nullopt},
      {std::string(kMac).substr(0, 35) + "\n", std::nullopt, "ssh-ed25519 AAAAz", std::nullopt},
      {"", std::nullopt, "ssh-ed25519 AAAAw", std::nullopt},
      {kMac, std::nullopt, "ecdsa-sha2-nistp256\tAAAAe\r\nssh-ed25519 AAAAevil c", std::nullopt},
      {kHost, std::nullopt, "ssh-ed25519 AAAAother", std::string("other")},
  };
  const std::vector<std::string> want = {
      std::string("ssh-ed25519 AAAAmac tandrel-account:") + kMac,
      std::string("ssh-ed25519 AAAAhost tandrel-account:machine:") + kHost,
      std::string("ecdsa-sha2-nistp256 AAAAe tandrel-account:") + kMac,
      std::string("ssh-ed25519 AAAAother tandrel-account:") + kHost,
  };
  EXPECT_EQ(ManagedLines(keys), want);
  EXPECT_TRUE(ManagedLines({}).empty());
}

TEST(AccountRecords, KeysInOrderAndEmptyOnesLeftOut) {
  struct StatusCase {
    Status st;
    const char* want;
  };
  const StatusCase statuses[] = {
      {{}, R"({"signedIn":false,"serving":false,"channelConnected":false,"enrolling":false})"},
      {{true, "D1", "pc", "agent-host", true, true, false, ""},
       R"({"signedIn":true,"deviceId":"D1","deviceName":"pc","capability":"agent-host",)"
       R"("serving":true,"channelConnected":true,"enrolling":false})"},
      {{false, "", "", "", false, false, true, "Sign-in failed: x"},
       R"({"signedIn":false,"serving":false,"channelConnected":false,"enrolling":true,)"
       R"("lastError":"Sign-in failed: x"})"},
  };
  for (const auto& c : statuses) EXPECT_EQ(base::WriteJSON(base::ToJson(c.st)), c.want);

  struct ServerCase {
    Server s;
    const char* want;
  };
  const ServerCase servers[] = {
      {{"S1", "mac", "", false, "", ""}, R"({"id":"S1","name":"mac","online":false})"},
      {{"S1", "mac", "kelm", true, "2026-01-01T00:00:00Z", "alice"},
       R"({"id":"S1","name":"mac","capability":"kelm","online":true,)"
       R"("lastSeenAt":"2026-01-01T00:00:00Z","sshUsername":"alice"})"},
  };
  for (const auto& c : servers) EXPECT_EQ(base::WriteJSON(base::ToJson(c.s)), c.want);
}

}  // namespace
}  // namespace halvorn::account
