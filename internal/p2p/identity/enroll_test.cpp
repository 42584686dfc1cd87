#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "base/strings.h"
#include "p2p/controlplane/standin_test.h"
#include "p2p/identity/identity.h"
#include "p2p/identity/testdir.h"
#include "paths/testhome_test.h"

namespace halvorn::p2p::identity {
namespace {

using base::Context;
using base::Json;
using controlplane::StandIn;

// The settings and log of this test program live in a private data folder.
[[maybe_unused]] const bool registered = paths::testing::RegisterTestHome("halvorn-enroll");

TEST(CheckEnrollBase, OnlyKnownControlPlanes) {
  struct Case {
    const char* base;
    bool ok;
  };
  const std::vector<std::string> allowed = {"cp.partner.example"};
  const Case cases[] = {
      {"https://control.tandrel.example", true},
      {"https://CONTROL.tandrel.example:8443/api", true},
      {"https://cp.partner.example", true},
      {"https://127.0.0.1:9", true},
      {"http://localhost:9", true},
      {"https://[::1]:9", true},
      {"https://attacker.example", false},
      {"https://control.tandrel.example.attacker.example", false},
      {"https://u@127.0.0.1:9", false},
      {"https://u:p@control.tandrel.example", false},
      {"https://printer.local", false},
  };
  for (const auto& c : cases) {
    auto e = controlplane::NewEndpoint(c.base);
    ASSERT_TRUE(e) << c.base;
    auto st = CheckEnrollBase(*e, allowed);
    EXPECT_EQ(st.has_value(), c.ok) << c.base;
  }
  auto e = controlplane::NewEndpoint("https://attacker.example");
  EXPECT_EQ(
      CheckEnrollBase(*e, {}).error().Message(),
      R"(refused control-plane base "https://attacker.example/api": not a known control plane)");
}

TEST(AllowedControlPlaneHosts, ReadsTheSettingsList) {
  RecordDir dir;
  std::filesystem::create_directories(dir.Folder());
  struct Case {
    const char* file;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"({})", {}},
      {R"({"p2p.controlPlaneHosts": ["a.example", 5, "b.example"]})", {"a.example", "b.example"}},
      {R"({"p2p.controlPlaneHosts": "a.example"})", {}},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto file = dir.Folder() / ("settings-" + std::to_string(i++) + ".json");
    std::ofstream(file) << c.file;
    settings::Store store(file.string());
    EXPECT_EQ(AllowedControlPlaneHosts(store), c.want) << c.file;
  }
}

// The public half of a stored seed, as the control plane saw it.
std::string publicOfSeed(const std::string& seedHex) {
  unsigned char seed[32];
  for (int i = 0; i < 32; ++i) seed[i] = std::stoi(seedHex.substr(2 * i, 2), nullptr, 16);
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  unsigned char pub[32];
  size_t len = 32;
  EVP_PKEY_get_raw_public_key(k, pub, &len);
  EVP_PKEY_free(k);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : pub) out += {kHex[b >> 4], kHex[b & 15]};
  return out;
}

class EnrollAgainstStandIn : public ::testing::Test {
 protected:
  StandIn server_;
  RecordDir dir_;
};

TEST_F(EnrollAgainstStandIn, SignsTheChallengeAndStoresTheRecord) {
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(60));
  auto r =
      Enroll(ctx, "CODE-1234", server_.Base() + "/", "this pc", std::nullopt, server_.Trusting());
  ASSERT_TRUE(r) << r.error().Message();

  Json log = server_.Requests();
  ASSERT_EQ(log.size(), 2u);
  Json begin = base::ParseJSON(log[0]["body"].get<std::string>());
  EXPECT_EQ(begin["code"], "CODE-1234");
  EXPECT_EQ(begin["deviceName"], "this pc");
  EXPECT_FALSE(begin.contains("capability"));
  EXPECT_EQ(begin["devicePubkey"], publicOfSeed(r->PrivateKeyHex));
  EXPECT_FALSE(log[0]["headers"].contains("authorization"));
  EXPECT_FALSE(log[1]["headers"].contains("authorization"));
  EXPECT_EQ(base::ParseJSON(log[1]["body"].get<std::string>()).size(), 2u);

  auto id = Current();
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->Bearer.starts_with("devtok-"));
  EXPECT_TRUE(id->InstallID.starts_with("dev-"));
  EXPECT_EQ(id->APIBase, server_.Base());
  EXPECT_EQ(id->OrgSlug, "acme");
  EXPECT_TRUE(id->RecordsSessionTelemetry());
  ASSERT_TRUE(r->DeviceTokenExpiresAt);
  EXPECT_EQ(r->DeviceTokenExpiresAt->Time, *ParseISO8601("2031-05-06T07:08:09.5Z"));
  EXPECT_EQ(*r, id->Record);

  // The new token works for the bearer routes.
  auto client =
      controlplane::Client::New(*controlplane::NewEndpoint(id->APIBase), server_.Trusting());
  EXPECT_TRUE(client.ListDevices(ctx, id->Bearer));
}

TEST_F(EnrollAgainstStandIn, AFailureKeepsTheEarlierRecordAndNoSecretInTheText) {
  Record earlier;
  earlier.DeviceToken = "old-token";
  earlier.DeviceID = "old-device";
  ASSERT_TRUE(Store(earlier));
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(60));
  auto r = Enroll(ctx, "expired-code-0000000", server_.Base(), std::nullopt, std::nullopt,
                  server_.Trusting());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "control.tandrel.example: HTTP 410 (code_expired)");
  EXPECT_EQ(Current()->Bearer, "old-token");
}

TEST_F(EnrollAgainstStandIn, RefusedBasesAreNeverContacted) {
  auto ctx = Context::Background().WithTimeout(std::chrono::seconds(60));
  const std::string port = std::to_string(server_.Port());
  struct Case {
    std::string base;
    std::string want;
  };
  const Case cases[] = {
      {"https://user@127.0.0.1:" + port, R"(refused control-plane base "https://user@127.0.0.1:)" +
                                             port + R"(": it carries user information)"},
      {"https://attacker.example",
       R"(refused control-plane base "https://attacker.example/api": not a known control plane)"},
      {"http://attacker.example",
       R"(bad control-plane base "http://attacker.example": https is required except for this machine)"},
      {"not a url", R"(bad control-plane base "not a url")"},
  };
  for (const auto& c : cases) {
    auto r = Enroll(ctx, "SECRET-CODE-42", c.base, std::nullopt, std::nullopt, server_.Trusting());
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(r.error().Message().find("SECRET"), std::string::npos);
  }
  EXPECT_EQ(server_.Requests().size(), 0u);
  EXPECT_EQ(Load().Status, kMissing);
}

}  // namespace
}  // namespace halvorn::p2p::identity
